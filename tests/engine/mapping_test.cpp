// Programmes of care and output codes, over maps loaded through the loaders.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/npoc_mapping.h"
#include "engine/output_code_mapping.h"
#include "engine/rules_test_store.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::RulesTestStore;

constexpr const char* kNpoc = "X,P\nE,\nS1,P1\n";
// S4 maps to S3, which maps on: one lookup per value, no chains.
constexpr const char* kOutputCodes = "X,Q\nS3,A0\nS4,S3\nT1,Q\nT2,Q\nE,\n";

std::unique_ptr<RulesTestStore> Store(const std::string& npoc = kNpoc,
                                      const std::string& outputCodes = kOutputCodes) {
    return std::make_unique<RulesTestStore>(
        testing::DataFiles{"", "", "", std::string(testing::kTriggerHeader), npoc, outputCodes});
}

struct DominantCase {
    std::string name;
    std::optional<std::string> dominant;  // "DominantServiceLine" before
    std::optional<std::string> npoc;      // "DominantNpoc" before
    std::string dominantAfter;
    std::optional<std::string> npocAfter;  // none: stays absent
};

void PrintTo(const DominantCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<DominantCase> kDominantCases = {
    {"ProgrammeFromTheLineThenOutputCode", "X", std::nullopt, "Q", "P"},
    {"MappedProgrammeReplacesSupplied", "X", "OLD", "Q", "P"},
    {"MappedToEmptyText", "E", std::nullopt, "", ""},
    {"ProgrammeWithoutOutputCode", "S1", std::nullopt, "S1", "P1"},
    {"UnmappedPassesThrough", "U", std::nullopt, "U", std::nullopt},
    {"UnmappedKeepsSuppliedProgramme", "U", "OLD", "U", "OLD"},
    {"KeysMatchExactly", "x", std::nullopt, "x", std::nullopt},
    {"EmptyLineMapsToNothing", "", std::nullopt, "", std::nullopt},
    {"AbsentLineIsCreatedEmpty", std::nullopt, std::nullopt, "", std::nullopt},
};

class DominantMappingTest : public ::testing::TestWithParam<DominantCase> {};

// The modes' order: programme of care first, then the output code.
TEST_P(DominantMappingTest, MapsTheDominantServiceLine) {
    const DominantCase& c = GetParam();
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    NpocMapping npoc;
    OutputCodeMapping outputCodes;
    npoc.Bind(data->store());
    outputCodes.Bind(data->store());

    FieldRecord record;
    if (c.dominant) {
        record.values["DominantServiceLine"] = *c.dominant;
    }
    if (c.npoc) {
        record.values["DominantNpoc"] = *c.npoc;
    }
    EXPECT_TRUE(npoc.Apply(record));
    EXPECT_TRUE(outputCodes.ApplyDominant(record));
    ASSERT_NE(record.FindValue("DominantServiceLine"), nullptr);
    EXPECT_EQ(*record.FindValue("DominantServiceLine"), c.dominantAfter);
    const std::string* npocAfter = record.FindValue("DominantNpoc");
    EXPECT_EQ(npocAfter != nullptr, c.npocAfter.has_value());
    if (npocAfter != nullptr && c.npocAfter) {
        EXPECT_EQ(*npocAfter, *c.npocAfter);
    }
    EXPECT_THAT(record.lists, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Dominant, DominantMappingTest, ::testing::ValuesIn(kDominantCases),
                         [](const auto& info) { return info.param.name; });

TEST(DominantMapping, OutputCodeFirstLosesTheProgramme) {
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    NpocMapping npoc;
    OutputCodeMapping outputCodes;
    npoc.Bind(data->store());
    outputCodes.Bind(data->store());
    FieldRecord record;
    record.values["DominantServiceLine"] = "X";
    EXPECT_TRUE(outputCodes.ApplyDominant(record));
    EXPECT_TRUE(npoc.Apply(record));
    EXPECT_EQ(record.FindValue("DominantNpoc"), nullptr);
    EXPECT_EQ(record.Value("DominantServiceLine"), "Q");
}

struct ServiceLinesCase {
    std::string name;
    std::optional<std::vector<std::string>> lines;
    std::vector<std::string> after;
};

void PrintTo(const ServiceLinesCase& c, std::ostream* os) {
    *os << c.name;
}

using Lines = std::optional<std::vector<std::string>>;
Lines Of(std::vector<std::string> lines) {
    return lines;
}

const std::vector<ServiceLinesCase> kServiceLinesCases = {
    {"MappedInPlaceThenSorted", Of({"S2", "S1", "S3"}), {"A0", "S1", "S2"}},
    {"TwoLinesMapToOneCode", Of({"T1", "T2"}), {"Q", "Q"}},
    {"DuplicatesKept", Of({"S1", "X", "S1"}), {"Q", "S1", "S1"}},
    {"OneLookupPerValue", Of({"S4", "S3"}), {"A0", "S3"}},
    {"MappedToEmptyText", Of({"S1", "E"}), {"", "S1"}},
    {"ByteOrder",
     Of({"b", "ab", "B", "\xC3\xA9", "a", "A"}),
     {"A", "B", "a", "ab", "b", "\xC3\xA9"}},
    {"PrefixSortsFirst", Of({"S10", "S1", "S"}), {"S", "S1", "S10"}},
    {"EmptyList", Of({}), {}},
    {"AbsentListIsCreated", std::nullopt, {}},
};

class ServiceLinesMappingTest : public ::testing::TestWithParam<ServiceLinesCase> {};

TEST_P(ServiceLinesMappingTest, MapsAndSortsTheList) {
    const ServiceLinesCase& c = GetParam();
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    OutputCodeMapping outputCodes;
    outputCodes.Bind(data->store());
    EpisodeRecord episode;
    if (c.lines) {
        episode.lists["ServiceLine"] = *c.lines;
    }
    EXPECT_TRUE(outputCodes.ApplyServiceLines(episode));
    ASSERT_NE(episode.FindList("ServiceLine"), nullptr);
    EXPECT_THAT(*episode.FindList("ServiceLine"), ElementsAreArray(c.after));
    EXPECT_THAT(episode.values, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(ServiceLines, ServiceLinesMappingTest,
                         ::testing::ValuesIn(kServiceLinesCases),
                         [](const auto& info) { return info.param.name; });

// Codes that share their first eight bytes or more, or that differ in a
// byte above 0x7F, sort as std::string orders them, whether every line has
// a code or one in the middle has none.
TEST(ServiceLinesOrder, LongAndHighByteCodesSortAsStrings) {
    auto data = Store(kNpoc,
                      "L1,LONGCODE_B\nL2,LONGCODE_A\nL3,LONGCODE\nL4,\xC3\xA9\nL5,a\n"
                      "L6,LONGCODE_A\nL7,B\nL8,\n");
    ASSERT_TRUE(data->loaded());
    OutputCodeMapping outputCodes;
    outputCodes.Bind(data->store());

    EpisodeRecord episode;
    episode.lists["ServiceLine"] = {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8"};
    EXPECT_TRUE(outputCodes.ApplyServiceLines(episode));
    EXPECT_THAT(*episode.FindList("ServiceLine"),
                ElementsAre("", "B", "LONGCODE", "LONGCODE_A", "LONGCODE_A", "LONGCODE_B", "a",
                            "\xC3\xA9"));

    EpisodeRecord partly;
    partly.lists["ServiceLine"] = {"L1", "L3", "U", "L2", "L4"};
    EXPECT_TRUE(outputCodes.ApplyServiceLines(partly));
    EXPECT_THAT(*partly.FindList("ServiceLine"),
                ElementsAre("LONGCODE", "LONGCODE_A", "LONGCODE_B", "U", "\xC3\xA9"));
}

// Given the field found already, the mappings do what they do when they
// look it up themselves; unbound, they touch nothing.
TEST(MappingLifecycle, FoundDominantLineMapsAsLookedUp) {
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    NpocMapping npoc;
    OutputCodeMapping outputCodes;
    FieldRecord record;
    std::string& dominant = record.Value("DominantServiceLine");
    dominant = "X";
    EXPECT_FALSE(npoc.Bound());
    EXPECT_FALSE(outputCodes.Bound());
    EXPECT_FALSE(npoc.Apply(record, dominant));
    EXPECT_FALSE(outputCodes.ApplyDominant(dominant));
    EXPECT_EQ(record.values.size(), 1u);
    EXPECT_EQ(dominant, "X");

    npoc.Bind(data->store());
    outputCodes.Bind(data->store());
    EXPECT_TRUE(npoc.Bound());
    EXPECT_TRUE(outputCodes.Bound());
    EXPECT_TRUE(npoc.Apply(record, dominant));
    EXPECT_TRUE(outputCodes.ApplyDominant(dominant));
    ASSERT_EQ(record.values.size(), 2u);
    EXPECT_EQ(record.values.begin()->first, "DominantServiceLine");
    EXPECT_EQ(*record.FindValue("DominantServiceLine"), "Q");
    EXPECT_EQ(*record.FindValue("DominantNpoc"), "P");
}

TEST(MappingLifecycle, EmptyTablesMapNothing) {
    auto data = Store("", "");
    ASSERT_TRUE(data->loaded());
    NpocMapping npoc;
    OutputCodeMapping outputCodes;
    npoc.Bind(data->store());
    outputCodes.Bind(data->store());
    EpisodeRecord episode;
    episode.values["DominantServiceLine"] = "X";
    episode.lists["ServiceLine"] = {"X", "S3"};
    EXPECT_TRUE(npoc.Apply(episode));
    EXPECT_TRUE(outputCodes.ApplyDominant(episode));
    EXPECT_TRUE(outputCodes.ApplyServiceLines(episode));
    EXPECT_EQ(episode.FindValue("DominantNpoc"), nullptr);
    EXPECT_EQ(episode.Value("DominantServiceLine"), "X");
    EXPECT_THAT(episode.List("ServiceLine"), ElementsAre("S3", "X"));
}

TEST(MappingLifecycle, UnboundOrResetTouchesNothing) {
    auto data = Store();
    ASSERT_TRUE(data->loaded());
    NpocMapping npoc;
    OutputCodeMapping outputCodes;
    EpisodeRecord episode;
    EXPECT_FALSE(npoc.Apply(episode));
    EXPECT_FALSE(outputCodes.ApplyDominant(episode));
    EXPECT_FALSE(outputCodes.ApplyServiceLines(episode));
    EXPECT_THAT(episode.values, IsEmpty());
    EXPECT_THAT(episode.lists, IsEmpty());

    npoc.Bind(data->store());
    outputCodes.Bind(data->store());
    npoc.Reset();
    outputCodes.Reset();
    episode.values["DominantServiceLine"] = "X";
    episode.lists["ServiceLine"] = {"X", "S3"};
    EXPECT_FALSE(npoc.Apply(episode));
    EXPECT_FALSE(outputCodes.ApplyDominant(episode));
    EXPECT_FALSE(outputCodes.ApplyServiceLines(episode));
    EXPECT_EQ(episode.FindValue("DominantNpoc"), nullptr);
    EXPECT_EQ(episode.Value("DominantServiceLine"), "X");
    EXPECT_THAT(episode.List("ServiceLine"), ElementsAre("X", "S3"));
}

}  // namespace
}  // namespace korvel
