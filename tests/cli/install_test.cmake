# Installs the build tree into a fresh prefix, then builds and runs hosts
# outside the build tree against it: a CMake project with find_package(Korvel)
# and a C program with the pkg-config flags; and runs the installed command,
# which must find the installed plug-in by itself.
#
# Arguments (-D): BUILD_DIR, SOURCE_DIR, WORK_DIR, LIBDIR (of the install), EXTRA_FLAGS (compile and
# link flags the hosts need, e.g. the sanitizers of the build).
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}\n${error}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(demo ${SOURCE_DIR}/data/demo)
file(STRINGS ${demo}/demo.key key LIMIT_COUNT 1)
set(data ${WORK_DIR}/data)
run(${prefix}/bin/korvel data encrypt --key-file ${demo}/demo.key ${demo} ${data})
run(${prefix}/bin/korvel schema --data ${data} --key-file ${demo}/demo.key)
if(NOT run_output MATCHES "\"Name\":\"APC\"")
  message(FATAL_ERROR "the installed command printed no APC schema: ${run_output}")
endif()

# find_package(Korvel)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/cli/find-package-test -B ${WORK_DIR}/host -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
set(request "{\"Group\":\"NAC\",\"Spell\":{\"Id\":\"N1\",\"Episodes\":[{\"Id\":\"1\",\"PROCODET\":\"KV1\",\"Age\":\"45\",\"SEX\":\"2\",\"ATTENDED\":\"5\",\"REFSOURC\":\"03\",\"MAINSPEF\":\"320\",\"TRETSPEF\":\"320\",\"Diagnosis\":[\"I480\"],\"Procedure\":[]}]}}")
run(${CMAKE_COMMAND} -E env KORVEL_DATA_FILE_KEY=${key} ${WORK_DIR}/host/korvel_host ${data}/ ${request})
set(expected "{\"Success\":true,\"Id\":\"N1\",\"Episodes\":[{\"Id\":\"1\",\"Success\":true,\"DominantNpoc\":\"D\",\"DominantServiceLine\":\"NCBCARD02N\"}]}")
string(FIND "${run_output}" "${expected}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "unexpected answer of the find_package host:\n${run_output}")
endif()

# pkg-config --cflags --libs korvel
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs korvel)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run(${CC} ${extra} ${SOURCE_DIR}/tests/cli/find-package-test/pkg_config_host.c ${flags}
  -o ${WORK_DIR}/pkg_config_host)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/pkg_config_host)
if(NOT run_output MATCHES "^KORVEL_1920 1.1 11")
  message(FATAL_ERROR "unexpected answer of the pkg-config host: ${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
