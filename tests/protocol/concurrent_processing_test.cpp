// Calls from many threads at once, through dlopen as a host makes them. Once
// prepared, every CS_Process and CS_GetSchema answers exactly as a serial call
// would; a preparation overlapping calls in flight answers each call with one
// data set, the old or the new, or with the unprepared answer when the new
// preparation failed. Under ThreadSanitizer any race met on the way fails the
// test program as well.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "refdata/data_file_names.h"
#include "support/data_dir_builder.h"
#include "support/demo_data.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int kThreads = 8;
// Passes over all demo spells per thread; the sanitizers run many times slower.
constexpr int kRounds = kSanitized ? 10 : 100;
// Calls the readers make between two preparations of another thread.
constexpr int64_t kCallsPerPreparation = 100;
// Larger than any answer to a demo spell, so each answer is one call's.
constexpr uint64_t kCapacity = 1 << 20;

// The demo data with every service line reported under another output code:
// each spell that reaches a service line is answered differently.
DataFiles OtherOutputCodes() {
    DataFiles files = DemoFiles();
    std::istringstream rows(files.serviceLineToOutputCode);
    std::string renamed;
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty()) {
            renamed += row + "B\n";
        }
    }
    files.serviceLineToOutputCode = renamed;
    return files;
}

// One call, one answer: the buffer holds any of them whole.
std::string ProcessOnce(const PluginLibrary& plugin, const std::string& request,
                        std::vector<char>& buffer) {
    const int32_t length = plugin.CS_Process(0, request.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<uint64_t>(length) > buffer.size()) {
        return "<length " + std::to_string(length) + ">";
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string SchemaOnce(const PluginLibrary& plugin, std::vector<char>& buffer) {
    const int32_t length = plugin.CS_GetSchema(buffer.data(), buffer.size());
    if (length <= 0 || static_cast<uint64_t>(length) > buffer.size()) {
        return "<length " + std::to_string(length) + ">";
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// The answers a plug-in gives, one call at a time, to the demo spells and to
// a schema request.
struct Answers {
    std::vector<std::string> spells;
    std::string schema;
};

Answers SerialAnswers(const PluginLibrary& plugin, const std::vector<std::string>& requests) {
    std::vector<char> buffer(kCapacity);
    Answers answers;
    for (const std::string& request : requests) {
        answers.spells.push_back(ProcessOnce(plugin, request, buffer));
    }
    answers.schema = SchemaOnce(plugin, buffer);
    return answers;
}

// What the threads saw that they should not have, kept for the report.
class Mismatches {
  public:
    void Add(const std::string& what) {
        std::lock_guard lock(mutex_);
        ++count_;
        if (examples_.size() < 5) {
            examples_.push_back(what);
        }
    }
    int Count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::string Report() const {
        std::lock_guard lock(mutex_);
        std::string text = std::to_string(count_) + " unexpected results, among them:";
        for (const std::string& example : examples_) {
            text += "\n  " + example;
        }
        return text;
    }

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<std::string> examples_;
};

// Which answers are acceptable: for spell i, and for the schema.
struct Acceptable {
    std::vector<const Answers*> sets;

    bool Spell(size_t i, const std::string& answer) const {
        for (const Answers* set : sets) {
            if (set->spells[i] == answer) {
                return true;
            }
        }
        return false;
    }
    bool Schema(const std::string& answer) const {
        for (const Answers* set : sets) {
            if (set->schema == answer) {
                return true;
            }
        }
        return false;
    }
};

// How many spells the two sets answer differently.
size_t Differing(const Answers& a, const Answers& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.spells.size() && i < b.spells.size(); ++i) {
        count += a.spells[i] != b.spells[i] ? 1 : 0;
    }
    return count;
}

class ConcurrentProcessingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        requests = DemoRequests();
        ASSERT_GE(requests.size(), 50u);
        ASSERT_TRUE(plugin.CS_SetDataFileKey(std::string(kTestKey).c_str()));

        ASSERT_TRUE(plugin.CS_Prepare(otherDir.path().c_str()));
        other = SerialAnswers(plugin, requests);
        ASSERT_TRUE(plugin.CS_Prepare(demoDir.path().c_str()));
        demo = SerialAnswers(plugin, requests);
        // A plug-in never prepared gives the unprepared answers.
        unprepared = SerialAnswers(PluginLibrary(), requests);

        // Without its rule definitions no directory can be prepared.
        brokenDir.Remove(kDataFileNames[2]);

        // The data sets tell apart only when some spell is answered differently.
        ASSERT_GE(Differing(demo, other), requests.size() / 2);
        ASSERT_GE(Differing(demo, unprepared), requests.size() / 2);
        ASSERT_NE(demo.schema, unprepared.schema);
    }

    // Runs kThreads readers, each processing every spell kRounds times in an
    // order of its own and asking for the schema after each pass. Each answer
    // must be acceptable, else it goes to `seen`; `calls` counts the calls as
    // they are made.
    void RunReaders(const Acceptable& acceptable, Mismatches& seen,
                    std::atomic<int64_t>& calls) const {
        std::vector<std::thread> readers;
        for (int t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                std::vector<char> buffer(kCapacity);
                std::vector<size_t> order(requests.size());
                std::iota(order.begin(), order.end(), size_t{0});
                std::mt19937 random(static_cast<uint32_t>(t) + 1);
                for (int round = 0; round < kRounds; ++round) {
                    std::shuffle(order.begin(), order.end(), random);
                    for (const size_t i : order) {
                        const std::string answer = ProcessOnce(plugin, requests[i], buffer);
                        if (!acceptable.Spell(i, answer)) {
                            seen.Add("spell " + std::to_string(i) + ": " + answer);
                        }
                        ++calls;
                    }
                    const std::string schema = SchemaOnce(plugin, buffer);
                    if (!acceptable.Schema(schema)) {
                        seen.Add("schema: " + schema.substr(0, 200));
                    }
                    ++calls;
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
    }

    // Runs the readers while another thread goes through the preparations of
    // `cycle` (a directory and what preparing it must return) again and
    // again, one after every kCallsPerPreparation calls of the readers, and
    // once they are done finishes the cycle it is in. A preparation that
    // returns otherwise counts as a mismatch.
    void RunReadersWhilePreparing(const Acceptable& acceptable,
                                  const std::vector<std::pair<const DataDir*, bool>>& cycle) {
        std::atomic<int64_t> calls{0};
        std::atomic<bool> done{false};
        std::thread reloader([&] {
            int64_t next = 0;
            do {
                for (const auto& [dir, succeeds] : cycle) {
                    // Paced by the readers' progress rather than by time, so
                    // neither side can crowd the other out.
                    next += kCallsPerPreparation;
                    while (!done && calls < next) {
                        std::this_thread::yield();
                    }
                    if (plugin.CS_Prepare(dir->path().c_str()) != succeeds) {
                        mismatches.Add("preparing " + dir->path() + " did not return " +
                                       (succeeds ? "true" : "false"));
                    }
                }
            } while (!done);
        });
        RunReaders(acceptable, mismatches, calls);
        done = true;
        reloader.join();
    }

    // Every answer, serial and from many threads, is one of `expected`.
    void ExpectOnly(const Answers& expected, const char* what) const {
        const Answers serial = SerialAnswers(plugin, requests);
        EXPECT_EQ(serial.spells, expected.spells) << what;
        EXPECT_EQ(serial.schema, expected.schema) << what;
        Mismatches seen;
        std::atomic<int64_t> calls{0};
        RunReaders(Acceptable{{&expected}}, seen, calls);
        EXPECT_EQ(seen.Count(), 0) << what << ": " << seen.Report();
    }

    std::vector<std::string> requests;
    DataDir demoDir{DemoFiles()};
    DataDir otherDir{OtherOutputCodes()};
    DataDir brokenDir{DemoFiles()};
    Answers demo;
    Answers other;
    Answers unprepared;
    Mismatches mismatches;
    PluginLibrary plugin;
};

TEST_F(ConcurrentProcessingTest, ManyThreadsAnswerAsOneDoes) {
    std::atomic<int64_t> calls{0};
    RunReaders(Acceptable{{&demo}}, mismatches, calls);
    EXPECT_EQ(calls.load(),
              int64_t{kThreads} * kRounds * (static_cast<int64_t>(requests.size()) + 1));
    EXPECT_EQ(mismatches.Count(), 0) << mismatches.Report();
}

TEST_F(ConcurrentProcessingTest, PreparingTheSameDataAgainChangesNoAnswer) {
    RunReadersWhilePreparing(Acceptable{{&demo}}, {{&demoDir, true}});
    EXPECT_EQ(mismatches.Count(), 0) << mismatches.Report();
    ExpectOnly(demo, "after the last preparation");
}

TEST_F(ConcurrentProcessingTest, EachCallIsAnsweredWithOneDataSet) {
    RunReadersWhilePreparing(Acceptable{{&demo, &other}}, {{&demoDir, true}, {&otherDir, true}});
    EXPECT_EQ(mismatches.Count(), 0) << mismatches.Report();
    ExpectOnly(other, "after the last preparation, of the other data");
}

TEST_F(ConcurrentProcessingTest, AFailedPreparationLeavesTheUnpreparedAnswers) {
    RunReadersWhilePreparing(Acceptable{{&demo, &unprepared}},
                             {{&demoDir, true}, {&brokenDir, false}});
    EXPECT_EQ(mismatches.Count(), 0) << mismatches.Report();
    ExpectOnly(unprepared, "after a failed preparation");

    ASSERT_TRUE(plugin.CS_Prepare(demoDir.path().c_str()));
    ExpectOnly(demo, "after preparing the demo data again");
}

}  // namespace
}  // namespace korvel::testing
