// korvel_plugin_timing: times any build of the plug-in on a file of requests,
// as a host uses it (dlopen, one preparation, CS_Process once per request on
// one thread), against the JSON floor timed in the same run: parsing each
// request into a RapidJSON document (Document::Parse, as it comes) and
// writing the plug-in's response with RapidJSON's compact writer. Since it loads the plug-in by
// path, the same requests can be timed with several builds in one run (--library given more than
// once): their rounds alternate, so that a busy machine slows them alike.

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
    std::vector<std::string> libraries;
    std::string data;
    std::string keyFile;
    std::string requests;
    size_t spells = 4000;
    int rounds = 5;
    int prepareRounds = 1;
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

// One build of the plug-in, loaded and prepared.
struct Build {
    std::string path;
    PrepareFn prepare = nullptr;
    ProcessFn process = nullptr;
    double prepareSeconds = 0;
    double best = 1e300;
};

bool Prepare(const Options& options, Build& build);

bool Load(const Options& options, const std::string& key, Build& build) {
    // Each build is a different file, so each is loaded as a copy of its own.
    void* library = dlopen(build.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "korvel_plugin_timing: cannot load %s: %s\n", build.path.c_str(),
                     dlerror());
        return false;
    }
    const auto setKey = reinterpret_cast<SetKeyFn>(dlsym(library, "CS_SetDataFileKey"));
    build.prepare = reinterpret_cast<PrepareFn>(dlsym(library, "CS_Prepare"));
    build.process = reinterpret_cast<ProcessFn>(dlsym(library, "CS_Process"));
    if (setKey == nullptr || build.prepare == nullptr || build.process == nullptr) {
        std::fprintf(stderr, "korvel_plugin_timing: %s lacks the CS_ exports\n",
                     build.path.c_str());
        return false;
    }
    if (!setKey(key.c_str())) {
        std::fprintf(stderr, "korvel_plugin_timing: %s refused the key in %s\n", build.path.c_str(),
                     options.keyFile.c_str());
        return false;
    }
    build.prepareSeconds = 1e300;
    return Prepare(options, build);
}

// Prepares the build once more, keeping the best time.
bool Prepare(const Options& options, Build& build) {
    std::string directory = options.data;
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    const auto prepareStart = Clock::now();
    if (!build.prepare(directory.c_str())) {
        std::fprintf(stderr,
                     "korvel_plugin_timing: %s cannot prepare from %s (see korvel data check)\n",
                     build.path.c_str(), directory.c_str());
        return false;
    }
    build.prepareSeconds = std::min(build.prepareSeconds, Seconds(prepareStart, Clock::now()));
    return true;
}

int Run(const Options& options) {
    std::ifstream keyFile(options.keyFile);
    std::string key;
    if (!std::getline(keyFile, key)) {
        std::fprintf(stderr, "korvel_plugin_timing: no key in %s\n", options.keyFile.c_str());
        return kExitFailed;
    }
    std::vector<Build> builds;
    for (const std::string& path : options.libraries) {
        builds.push_back(Build{path});
        if (!Load(options, key, builds.back())) {
            return kExitFailed;
        }
    }

    // Further preparations, the builds in turn, for a steadier best time.
    for (int round = 1; round < options.prepareRounds; ++round) {
        for (Build& build : builds) {
            if (!Prepare(options, build)) {
                return kExitFailed;
            }
        }
    }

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
    // writes the first build's answers, and every build must give the same.
    std::vector<char> buffer(size_t{1} << 22);
    std::vector<std::string> answers(requests.size());
    std::vector<rapidjson::Document> responses(requests.size());
    for (size_t b = 0; b < builds.size(); ++b) {
        for (size_t i = 0; i < requests.size(); ++i) {
            const int32_t length =
                builds[b].process(0, requests[i].c_str(), buffer.data(), buffer.size());
            std::string answer(buffer.data(), static_cast<size_t>(std::max(length, 0)));
            if (b == 0) {
                responses[i].Parse(answer.c_str());
                answers[i] = std::move(answer);
            } else if (answer != answers[i]) {
                std::fprintf(stderr, "korvel_plugin_timing: %s answers request %zu unlike %s\n",
                             builds[b].path.c_str(), i + 1, builds[0].path.c_str());
                return kExitFailed;
            }
        }
    }

    double floor = 1e300;
    rapidjson::StringBuffer written;
    for (int round = 0; round < options.rounds; ++round) {
        for (Build& build : builds) {
            const auto start = Clock::now();
            for (const std::string& request : requests) {
                build.process(0, request.c_str(), buffer.data(), buffer.size());
            }
            build.best = std::min(build.best, Seconds(start, Clock::now()));
        }
        const auto middle = Clock::now();
        for (size_t i = 0; i < requests.size(); ++i) {
            rapidjson::Document document;
            document.Parse(requests[i].c_str());
            written.Clear();
            rapidjson::Writer<rapidjson::StringBuffer> writer(written);
            responses[i].Accept(writer);
        }
        floor = std::min(floor, Seconds(middle, Clock::now()));
    }
    for (const Build& build : builds) {
        std::printf(
            "%s: %zu spells, %zu episodes: CS_Process %.3f s, %.0f episodes/s; JSON floor %.3f "
            "s; ratio %.2fx (best of %d rounds); CS_Prepare %.1f ms (best of %d)\n",
            build.path.c_str(), requests.size(), episodes, build.best,
            static_cast<double>(episodes) / build.best, floor, build.best / floor, options.rounds,
            build.prepareSeconds * 1000, options.prepareRounds);
    }
    if (builds.size() > 1) {
        for (size_t b = 1; b < builds.size(); ++b) {
            std::printf("%s takes %.3f times the time of %s\n", builds[b].path.c_str(),
                        builds[b].best / builds[0].best, builds[0].path.c_str());
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{
        "Times a build of the plug-in on a file of requests against the JSON floor, on one "
        "thread."};
    app.add_option("--library", options.libraries,
                   "the plug-in to load (libkorvel.so); give it again to time other builds in "
                   "the same run")
        ->required();
    app.add_option("--data", options.data, "the data directory to prepare from")->required();
    app.add_option("--key-file", options.keyFile, "the file whose first line is the data key")
        ->required();
    app.add_option("--spells", options.spells, "how many requests to time (the first N)")
        ->check(CLI::Range(size_t{1}, size_t{100000000}));
    app.add_option("--rounds", options.rounds, "rounds to time; the best counts")
        ->check(CLI::Range(1, 1000));
    app.add_option("--prepare-rounds", options.prepareRounds,
                   "preparations to time per build; the best counts")
        ->check(CLI::Range(1, 1000));
    app.add_option("requests", options.requests, "JSON Lines, one request a line")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    return Run(options);
}
