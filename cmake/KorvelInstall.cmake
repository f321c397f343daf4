# Installation: the plug-in with its versioned soname, the public header, the
# korvel command, a pkg-config file and a CMake package configuration, so a
# host project finds Korvel with find_package(Korvel) (target Korvel::korvel)
# or with `pkg-config --cflags --libs korvel`.
include(CMakePackageConfigHelpers)

set(KORVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)

install(TARGETS korvel EXPORT KorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvel COMPONENT development)
install(TARGETS korvel_cli
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(EXPORT KorvelTargets
  NAMESPACE Korvel::
  FILE KorvelTargets.cmake
  DESTINATION ${KORVEL_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/KorvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake
  INSTALL_DESTINATION ${KORVEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KorvelConfigVersion.cmake
  DESTINATION ${KORVEL_INSTALL_CMAKEDIR}
  COMPONENT development)

# pkg-config: paths relative to the file's own place, so an install under
# another prefix (cmake --install --prefix DIR) still finds itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH KORVEL_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KORVEL_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
endif()
string(REGEX REPLACE "/$" "" KORVEL_PC_PREFIX_FROM_PCDIR "${KORVEL_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
