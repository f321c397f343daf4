// korvel_plugin_timing: times any build of the plug-in on a file of requests,
// as a host uses it (dlopen, one preparation, CS_Process once per request on
// one thread), against the JSON floor timed in the same run: parsing each
// request into a RapidJSON document and writing the plug-in's response with
// RapidJSON's compact writer. Since it loads the plug-in by path, the same
// requests can be timed with two builds, to compare them on equal terms.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <CLI/CLI.hpp>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using SetKeyFn = bool (*)(const char*);
using PrepareFn = bool (*)(const char*);
using ProcessFn = int32_t (*)(int32_t, const char*, char*, uint64_t);

struct Options {
    std::string library;
    std::string data;
    std::string keyFile;
    std::string requests;
    size_t spells = 4000;
    int rounds = 5;
};

size_t EpisodesOf(const std::string& request) {
    rapidjson::Document document;
    document.Parse(request.c_str());
    if (!document.IsObject()) {
        return 0;
    }
    const auto spell = document.FindMember("Spell");
    if (spell == document.MemberEnd() || !spell->value.IsObject()) {
        return 0;
    }
    const auto episodes = spell->value.FindMember("Episodes");
    return episodes != spell->value.MemberEnd() && episodes->value.IsArray()
               ? episodes->value.Size()
               : 0;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

int Run(const Options& options) {
    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "korvel_plugin_timing: cannot load %s: %s\n", options.library.c_str(),
                     dlerror());
        return kExitFailed;
    }
    const auto setKey = reinterpret_cast<SetKeyFn>(dlsym(library, "CS_SetDataFileKey"));
    const auto prepare = reinterpret_cast<PrepareFn>(dlsym(library, "CS_Prepare"));
    const auto process = reinterpret_cast<ProcessFn>(dlsym(library, "CS_Process"));
    if (setKey == nullptr || prepare == nullptr || process == nullptr) {
        std::fprintf(stderr, "korvel_plugin_timing: %s lacks the CS_ exports\n",
                     options.library.c_str());
        return kExitFailed;
    }
    std::ifstream keyFile(options.keyFile);
    std::string key;
    if (!std::getline(keyFile, key) || !setKey(key.c_str())) {
        std::fprintf(stderr, "korvel_plugin_timing: no valid key in %s\n", options.keyFile.c_str());
        return kExitFailed;
    }
    std::string directory = options.data;
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    const auto prepareStart = Clock::now();
    if (!prepare(directory.c_str())) {
        std::fprintf(stderr,
                     "korvel_plugin_timing: cannot prepare from %s (see korvel data check)\n",
                     directory.c_str());
        return kExitFailed;
    }
    const double prepareSeconds = Seconds(prepareStart, Clock::now());

    std::ifstream input(options.requests);
    if (!input) {
        std::fprintf(stderr, "korvel_plugin_timing: cannot read %s\n", options.requests.c_str());
        return kExitFailed;
    }
    std::vector<std::string> requests;
    size_t episodes = 0;
    for (std::string line; requests.size() < options.spells && std::getline(input, line);) {
        episodes += EpisodesOf(line);
        requests.push_back(std::move(line));
    }

    // A first pass answers every request (and warms the caches); the floor
    // writes those answers.
    std::vector<char> buffer(size_t{1} << 22);
    std::vector<rapidjson::Document> responses(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const int32_t length = process(0, requests[i].c_str(), buffer.data(), buffer.size());
        responses[i].Parse(std::string(buffer.data(), static_cast<size_t>(length)).c_str());
    }

    double plugin = 1e300;
    double floor = 1e300;
    rapidjson::StringBuffer written;
    for (int round = 0; round < options.rounds; ++round) {
        const auto start = Clock::now();
        for (const std::string& request : requests) {
            process(0, request.c_str(), buffer.data(), buffer.size());
        }
        const auto middle = Clock::now();
        for (size_t i = 0; i < requests.size(); ++i) {
            rapidjson::Document document;
            document.Parse<rapidjson::kParseIterativeFlag>(requests[i].c_str());
            written.Clear();
            rapidjson::Writer<rapidjson::StringBuffer> writer(written);
            responses[i].Accept(writer);
        }
        const auto end = Clock::now();
        plugin = std::min(plugin, Seconds(start, middle));
        floor = std::min(floor, Seconds(middle, end));
    }
    std::printf(
        "%zu spells, %zu episodes: CS_Process %.3f s, %.0f episodes/s; JSON floor %.3f s; "
        "ratio %.2fx; CS_Prepare %.1f ms (best of %d rounds)\n",
        requests.size(), episodes, plugin, static_cast<double>(episodes) / plugin, floor,
        plugin / floor, prepareSeconds * 1000, options.rounds);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Times a build of the plug-in on a file of requests against the JSON floor, on one "
        "thread."};
    app.add_option("--library", options.library, "the plug-in to load (libkorvel.so)")->required();
    app.add_option("--data", options.data, "the data directory to prepare from")->required();
    app.add_option("--key-file", options.keyFile, "the file whose first line is the data key")
        ->required();
    app.add_option("--spells", options.spells, "how many requests to time (the first N)")
        ->check(CLI::Range(size_t{1}, size_t{100000000}));
    app.add_option("--rounds", options.rounds, "rounds to time; the best counts")
        ->check(CLI::Range(1, 1000));
    app.add_option("requests", options.requests, "JSON Lines, one request a line")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    return Run(options);
}
