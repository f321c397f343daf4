// Decryption throughput of the data-file cipher against OpenSSL's Blowfish ECB
// on the same bytes, and the time to load data sets (with the store's loader,
// and with the plug-in's CS_Prepare as a host sees it) against the time to
// only read and decrypt their files. See bench/README.md.
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <korvel/korvel.h>

#include "ratio_reporter.h"
#include "refdata/blowfish_cipher.h"
#include "refdata/data_file_names.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"
#include "support/generated_data_set.h"

namespace korvel {
namespace {

constexpr size_t kBufferBytes = 8 << 20;
constexpr size_t kChunk = 4096;

const std::vector<uint8_t>& RandomBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937_64 random(42);
        std::vector<uint8_t> out(kBufferBytes);
        for (size_t i = 0; i < out.size(); i += 8) {
            const uint64_t word = random();
            for (size_t b = 0; b < 8; ++b) {
                out[i + b] = static_cast<uint8_t>(word >> (8 * b));
            }
        }
        return out;
    }();
    return bytes;
}

const uint8_t* Key() {
    return reinterpret_cast<const uint8_t*>(testing::kTestKey.data());
}

// The reader's pattern: each 4096-byte chunk decrypted in place.
void BM_DecryptBlowfishCipher(benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBytes();
    BlowfishCipher cipher;
    cipher.SetKey(Key(), testing::kTestKey.size());
    for (auto _ : state) {
        for (size_t at = 0; at < buffer.size(); at += kChunk) {
            cipher.DecryptBuffer(buffer.data() + at, buffer.data() + at, kChunk);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_DecryptBlowfishCipher);

// OpenSSL through EVP (legacy provider), padding off, chunk by chunk in place.
void BM_DecryptOpenSslEvp(benchmark::State& state) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    if (legacy == nullptr || base == nullptr || bf == nullptr) {
        state.SkipWithError("OpenSSL legacy provider or BF-ECB unavailable");
        return;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, bf, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(testing::kTestKey.size()));
    EVP_DecryptInit_ex(context, nullptr, nullptr, Key(), nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::vector<uint8_t> buffer = RandomBytes();
    for (auto _ : state) {
        for (size_t at = 0; at < buffer.size(); at += kChunk) {
            int written = 0;
            EVP_DecryptUpdate(context, buffer.data() + at, &written, buffer.data() + at,
                              static_cast<int>(kChunk));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(bf);
}
BENCHMARK(BM_DecryptOpenSslEvp);

// OpenSSL's low-level block call, one block at a time.
void BM_DecryptOpenSslBlock(benchmark::State& state) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(testing::kTestKey.size()), Key());
    std::vector<uint8_t> buffer = RandomBytes();
    for (auto _ : state) {
        for (size_t at = 0; at < buffer.size(); at += 8) {
            BF_ecb_encrypt(buffer.data() + at, buffer.data() + at, &schedule, BF_DECRYPT);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_DecryptOpenSslBlock);

// A data set of realistic shape and tens of MB: lists of 10k+ codes, a few
// thousand rules, many trigger rows.
testing::DataFiles LargeDataSet() {
    std::mt19937 random(2019);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto code = [](char letter, int number) {
        char text[16];
        std::snprintf(text, sizeof text, "%c%04d", letter, number);
        return std::string(text);
    };
    testing::DataFiles files;
    constexpr int kDiagnoses = 150000;
    constexpr int kProcedures = 80000;
    auto diagnosis = [&](int i) { return code(static_cast<char>('A' + i % 26), i / 26); };
    auto procedure = [&](int i) { return code(static_cast<char>('A' + i % 23), i / 23); };

    for (int i = 0; i < kDiagnoses; ++i) {
        files.validationLists += "ICD," + diagnosis(i) + "\n";
    }
    for (int i = 0; i < kProcedures; ++i) {
        files.validationLists += "OPCS," + procedure(i) + "\n";
    }
    for (int i = 0; i < 120; ++i) {
        files.validationLists += "Age," + std::to_string(i) + "\n";
    }

    for (int i = 0; i < 100; ++i) {
        files.lists +=
            "Approach,Y" + std::to_string(100 + i) + "," + std::to_string(2 + i % 3) + "\n";
        files.lists += "Site,Z" + std::to_string(100 + i) + "," + std::to_string(2 + i % 3) + "\n";
    }
    for (int i = 0; i < kProcedures; ++i) {
        files.lists += "ProcHier," + procedure(i) + "," + std::to_string(pick(10000)) + "\n";
    }
    constexpr int kRuleLists = 4000;
    for (int l = 0; l < kRuleLists; ++l) {
        const std::string name = "L" + std::to_string(l);
        const bool diagnoses = l % 2 == 0;
        const int size = l < 8 ? 20000 : 20 + pick(400);
        for (int n = 0; n < size; ++n) {
            files.lists +=
                name + "," +
                (diagnoses ? diagnosis(pick(kDiagnoses)) : procedure(pick(kProcedures))) + "," +
                std::to_string(1 + pick(5)) + "\n";
        }
    }

    constexpr int kRules = 5000;
    const char* kinds[] = {"DataItemInList",       "DGVPInList",        "SumListValues",
                           "NestedDataItemInList", "AllDataItemInList", "RelDataItemInList"};
    for (int r = 0; r < kRules; ++r) {
        const int conditions = 1 + pick(3);
        for (int c = 0; c < conditions; ++c) {
            files.ruleDefs += "R" + std::to_string(r) + "," + kinds[pick(6)] + ",Diagnosis,1," +
                              std::to_string(1 + pick(99)) + "," + std::to_string(pick(8)) + ",L" +
                              std::to_string(pick(kRuleLists)) + "\n";
        }
    }
    files.ruleDefs += "T,True,,,,,Default\n";

    files.triggerAndRulesToHrg = "Scope,Variant,GroupKey,Rule,ServiceLine,Unused,Trigger,Detail\n";
    // Rows come grouped as the tables are written: per scope and group key,
    // runs of rows sharing a trigger, each row one outcome.
    constexpr int kTriggerRows = 150000;
    int rows = 0;
    for (int key = 0; rows < kTriggerRows; ++key) {
        const std::string prefix = std::string(key % 4 == 0 ? "NAC" : "APC") + ",Default,G" +
                                   std::to_string(10000 + key) + ",R";
        for (int groups = 1 + pick(6); groups > 0; --groups) {
            const std::string trigger = ",,R" + std::to_string(pick(200)) + ",detail text\n";
            for (int outcomes = 1 + pick(40); outcomes > 0 && rows < kTriggerRows; --outcomes) {
                files.triggerAndRulesToHrg += prefix + std::to_string(pick(kRules)) + ",SL" +
                                              std::to_string(pick(400)) + trigger;
                ++rows;
            }
        }
    }
    for (int i = 0; i < 400; ++i) {
        files.serviceLineToNPoC += "SL" + std::to_string(i) + ",NP" + std::to_string(i % 20) + "\n";
        files.serviceLineToOutputCode +=
            "SL" + std::to_string(i) + ",OC" + std::to_string(i) + "\n";
    }
    return files;
}

// The data sets loading is measured on: the large one above, and the heavy
// and national generated ones that the other benchmarks group with.
enum class DataSet { Large, Heavy, National };

// The seed of the generated data sets, changeable on the command line.
std::optional<uint32_t> dataSeed;  // each one's own when absent

const testing::DataDir& Dir(DataSet which) {
    static std::map<DataSet, std::unique_ptr<testing::DataDir>> dirs;
    std::unique_ptr<testing::DataDir>& dir = dirs[which];
    if (!dir) {
        if (which == DataSet::Large) {
            dir = std::make_unique<testing::DataDir>(LargeDataSet());
        } else {
            testing::DataSetShape shape = which == DataSet::Heavy
                                              ? testing::DataSetShape{}
                                              : testing::DataSetShape::National();
            if (dataSeed) {
                shape.seed = *dataSeed;
            }
            dir = std::make_unique<testing::DataDir>(testing::GeneratedDataSet(shape).files());
        }
    }
    return *dir;
}

// What loading costs at the least: read each file in 4096-byte chunks and
// decrypt them, as the reader does, without splitting records.
void BM_DecryptDataFiles(benchmark::State& state, DataSet which) {
    const testing::DataDir& dir = Dir(which);
    std::array<uint8_t, kChunk> chunk{};
    int64_t bytes = 0;
    for (auto _ : state) {
        for (std::string_view name : kDataFileNames) {
            BlowfishCipher cipher;
            cipher.SetKey(Key(), testing::kTestKey.size());
            const int fd = ::open((dir.path() + std::string(name)).c_str(), O_RDONLY);
            ssize_t got;
            while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) {
                cipher.DecryptBuffer(chunk.data(), chunk.data(), static_cast<size_t>(got));
                bytes += got;
            }
            ::close(fd);
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["data_MB"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK_CAPTURE(BM_DecryptDataFiles, large, DataSet::Large)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecryptDataFiles, heavy, DataSet::Heavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecryptDataFiles, national, DataSet::National)->Unit(benchmark::kMillisecond);

void Describe(benchmark::State& state, const ReferenceData& data) {
    size_t codes = 0;
    for (const auto& [name, list] : data.lists()) {
        codes += list.size();
    }
    state.counters["list_codes"] = static_cast<double>(codes);
    state.counters["rules"] = static_cast<double>(data.ruleDefs().size());
}

// Loading into a new store; freeing it afterwards is not timed.
void BM_LoadAll(benchmark::State& state, DataSet which) {
    const testing::DataDir& dir = Dir(which);
    for (auto _ : state) {
        auto data = std::make_unique<ReferenceData>();
        data->SetDataFileKey(testing::kTestKey);
        if (!data->LoadAll(dir.path())) {
            state.SkipWithError("loading failed");
            return;
        }
        state.PauseTiming();
        Describe(state, *data);
        data.reset();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_LoadAll, large, DataSet::Large)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAll, heavy, DataSet::Heavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAll, national, DataSet::National)->Unit(benchmark::kMillisecond);

// Loading again into a loaded store, which first clears each table.
void BM_ReloadAll(benchmark::State& state) {
    const testing::DataDir& dir = Dir(DataSet::Large);
    ReferenceData data;
    data.SetDataFileKey(testing::kTestKey);
    data.LoadAll(dir.path());
    for (auto _ : state) {
        if (!data.LoadAll(dir.path())) {
            state.SkipWithError("loading failed");
            return;
        }
    }
    Describe(state, data);
}
BENCHMARK(BM_ReloadAll)->Unit(benchmark::kMillisecond);

// Preparation as a host sees it: CS_Prepare of the plug-in, which loads the
// files and initialises both modes (their rule components and trigger
// plans). Each timed call prepares an unprepared plug-in: the data set it
// made is released afterwards, untimed, by a preparation that fails. (The
// large data set lacks lists the modes need, so only the generated ones
// prepare.)
void BM_Prepare(benchmark::State& state, DataSet which) {
    const testing::DataDir& dir = Dir(which);
    const std::string key(testing::kTestKey);
    const std::string missing = dir.path() + "missing/";
    if (!CS_SetDataFileKey(key.c_str())) {
        state.SkipWithError("the key was refused");
        return;
    }
    CS_Prepare(missing.c_str());
    for (auto _ : state) {
        if (!CS_Prepare(dir.path().c_str())) {
            state.SkipWithError("preparation failed");
            return;
        }
        state.PauseTiming();
        CS_Prepare(missing.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_Prepare, heavy, DataSet::Heavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Prepare, national, DataSet::National)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel

// --data_seed=N: the seed of the heavy and national data sets (default: each
// one's own).
int main(int argc, char** argv) {
    korvel::dataSeed = korvel::bench::TakeNumberOption(argc, argv, "data_seed");
    return korvel::bench::RunWithRatios(
        argc, argv, korvel::bench::RatioReporter("mean"), [](const auto& ratios) {
            ratios.PrintRatio("BM_DecryptOpenSslEvp", "BM_DecryptBlowfishCipher",
                              "decryption speed, BlowfishCipher / OpenSSL EVP BF-ECB");
            ratios.PrintRatio("BM_DecryptOpenSslBlock", "BM_DecryptBlowfishCipher",
                              "decryption speed, BlowfishCipher / OpenSSL BF_ecb_encrypt");
            ratios.PrintRatio("BM_ReloadAll", "BM_DecryptDataFiles/large",
                              "reload time / decrypt-only time, large");
            for (const char* name : {"large", "heavy", "national"}) {
                const std::string decrypt = std::string("BM_DecryptDataFiles/") + name;
                const std::string load = std::string("load time / decrypt-only time, ") + name;
                const std::string prepare =
                    std::string("CS_Prepare time / decrypt-only time, ") + name;
                ratios.PrintRatio(std::string("BM_LoadAll/") + name, decrypt, load.c_str());
                ratios.PrintRatio(std::string("BM_Prepare/") + name, decrypt, prepare.c_str());
            }
        });
}
