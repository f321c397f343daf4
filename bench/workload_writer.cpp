// korvel_workload: writes a generated workload to disk, so that the korvel
// command can be timed on large files. DIR receives the six encrypted data
// files of a generated data set (a data directory for `korvel group --data`),
// the key file they were encrypted with and requests.jsonl, one spell request
// a line. The same options give the same bytes on every run.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "refdata/data_file_names.h"
#include "support/data_dir_builder.h"
#include "support/generated_data_set.h"

namespace {

using namespace korvel::testing;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kKeyFile = "data-file.key";
constexpr const char* kRequestsFile = "requests.jsonl";

struct Options {
    std::string out;
    size_t spells = 0;
    uint32_t seed = 1;
    std::optional<uint32_t> dataSeed;  // the layout's own when absent
    std::string layout = "national";
    std::string mode = "APC";
};

// Writes the whole of `bytes` to `path`, replacing the file.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    }
}

void MakeDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    if (std::filesystem::exists(directory, error) &&
        !std::filesystem::is_directory(directory, error)) {
        throw std::runtime_error(directory.string() + " exists and is not a directory");
    }
    std::filesystem::create_directories(directory, error);
    if (error) {
        throw std::runtime_error("cannot create the directory " + directory.string() + ": " +
                                 error.message());
    }
}

// The six data files, encrypted with the tests' key, and the key file.
void WriteDataDirectory(const DataFiles& files, const std::filesystem::path& directory) {
    const std::string* texts[] = {&files.validationLists,   &files.lists,
                                  &files.ruleDefs,          &files.triggerAndRulesToHrg,
                                  &files.serviceLineToNPoC, &files.serviceLineToOutputCode};
    for (size_t i = 0; i < korvel::kDataFileNames.size(); ++i) {
        WriteFile(directory / std::string(korvel::kDataFileNames[i]), EncryptDataText(*texts[i]));
    }
    WriteFile(directory / kKeyFile, std::string(kTestKey) + "\n");
}

double Per(size_t part, size_t whole) {
    return whole == 0 ? 0 : static_cast<double>(part) / static_cast<double>(whole);
}

int Run(const Options& options) {
    const bool heavy = options.layout == "heavy";
    DataSetShape shape = heavy ? DataSetShape{} : DataSetShape::National();
    if (options.dataSeed) {
        shape.seed = *options.dataSeed;
    }
    const GeneratedDataSet dataSet(shape);
    const std::filesystem::path out(options.out);
    MakeDirectory(out);
    WriteDataDirectory(dataSet.files(), out);

    WorkloadShape workload;
    if (heavy) {
        workload = options.mode == "NAC" ? WorkloadShape::HeavyNac() : WorkloadShape::HeavyApc();
    } else {
        workload =
            options.mode == "NAC" ? WorkloadShape::NationalNac() : WorkloadShape::NationalApc();
    }
    const std::filesystem::path requestsPath = out / kRequestsFile;
    std::ofstream requests(requestsPath, std::ios::binary | std::ios::trunc);
    if (!requests) {
        throw std::runtime_error("cannot write " + requestsPath.string() + ": " +
                                 std::strerror(errno));
    }
    WorkloadCounts counts;
    size_t bytes = 0;
    dataSet.ForEachSpell(options.seed, options.spells, workload, [&](const GeneratedSpell& spell) {
        counts.Add(spell);
        std::string line = GeneratedDataSet::SpellRequest(spell);
        line += '\n';
        bytes += line.size();
        requests.write(line.data(), static_cast<std::streamsize>(line.size()));
    });
    requests.close();
    if (!requests) {
        throw std::runtime_error("cannot write " + requestsPath.string() + ": " +
                                 std::strerror(errno));
    }

    const DataSetSummary& d = dataSet.summary();
    std::printf(
        "data set: %s layout, seed %u: %d code lists named by rules, %d rules, %d APC and "
        "%d NAC trigger rows\n",
        options.layout.c_str(), shape.seed, d.codeLists, d.triggerRules + d.outcomeRules,
        d.apcTriggerRows, d.nacTriggerRows);
    std::printf(
        "requests: %zu %s spells, seed %u: %zu episodes (%.2f a spell), %.2f diagnoses "
        "and %.2f procedures (+%.2f qualifiers) an episode, %.1f MB\n",
        counts.spells, options.mode.c_str(), options.seed, counts.episodes,
        Per(counts.episodes, counts.spells), Per(counts.diagnoses, counts.episodes),
        Per(counts.procedures, counts.episodes), Per(counts.qualifiers, counts.episodes),
        static_cast<double>(bytes) / 1e6);
    const std::string dir = out.string();
    std::printf("wrote the six encrypted data files, %s and %s to %s\n", kKeyFile, kRequestsFile,
                dir.c_str());
    std::printf(
        "group them with:\n  korvel group --data %s --key-file %s/%s %s/%s -o "
        "responses.jsonl\n",
        dir.c_str(), dir.c_str(), kKeyFile, dir.c_str(), kRequestsFile);
    std::printf(
        "or give the key in the environment instead of --key-file:\n"
        "  KORVEL_DATA_FILE_KEY=\"$(head -n 1 %s/%s)\" korvel group --data %s ...\n",
        dir.c_str(), kKeyFile, dir.c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "korvel_workload: writes a generated data directory and a JSON Lines file of spell "
        "requests, for timing `korvel group` on large inputs"};
    Options options;
    app.add_option("--out", options.out,
                   "Directory to write (created when missing; files of the same names are "
                   "replaced): the six encrypted data files, " +
                       std::string(kKeyFile) + " and " + kRequestsFile)
        ->required()
        ->type_name("DIR");
    app.add_option("--spells", options.spells, "Number of spells to write")
        ->required()
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    app.add_option("--seed", options.seed, "Seed of the spells")
        ->capture_default_str()
        ->type_name("S");
    app.add_option("--data-seed", options.dataSeed,
                   "Seed of the data set (default: the layout's own, as the benchmarks use)")
        ->type_name("S");
    app.add_option("--layout", options.layout,
                   "national: shaped after a national rule set, spells of 1.66 episodes of "
                   "about 5 diagnoses and 2 procedures, a few per cent faulty; heavy: the "
                   "rule-heavy set of the benchmarks, 10 to 20 diagnoses and procedures an "
                   "episode")
        ->capture_default_str()
        ->check(CLI::IsMember({"national", "heavy"}));
    app.add_option("--mode", options.mode, "Grouping mode of the spells")
        ->capture_default_str()
        ->check(CLI::IsMember({"APC", "NAC"}));
    app.footer("Exit status: 0 success; 1 the files could not be written; 2 usage error.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitOk : kExitUsage;
    }
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel_workload: %s\n", error.what());
        return kExitFailed;
    }
}
