/* Compiled and linked with the flags of `pkg-config --cflags --libs korvel`. */
#include <stdio.h>

#include <korvel/korvel.h>

int main(void) {
    PluginInfo info;
    Info(&info);
    printf("%s %d.%d %d\n", info.name, info.versionMajor, info.versionMinor, GetVersion());
    return GetVersion() == 11 ? 0 : 1;
}
