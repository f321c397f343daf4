// A small host linked against the installed library: prepares it with a data
// directory and groups one spell given on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include <korvel/korvel.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvel_host DATA_DIR/ REQUEST\n");
        return 2;
    }
    std::printf("%s %d.%d interface %d\n", CS_PluginName(), CS_VersionMjr(), CS_VersionMnr(),
                GetVersion());
    // The key comes from KORVEL_DATA_FILE_KEY.
    if (!CS_Prepare(argv[1])) {
        std::fprintf(stderr, "preparation failed\n");
        return 1;
    }
    std::vector<char> buffer(256);
    int32_t length = CS_Process(0, argv[2], buffer.data(), buffer.size());
    if (length > 0 && static_cast<size_t>(length) > buffer.size()) {
        buffer.resize(static_cast<size_t>(length));
        length = CS_Process(0, argv[2], buffer.data(), buffer.size());
    }
    if (length <= 0) {
        return 1;
    }
    std::printf("%s\n", std::string(buffer.data(), static_cast<size_t>(length)).c_str());
    return 0;
}
