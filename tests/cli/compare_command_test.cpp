// korvel compare and korvel report, run as a user runs them, on the two demo
// releases.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/cli_fixture.h"
#include "cli/release_fixture.h"

namespace korvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

rapidjson::Document Parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text.substr(0, 200);
    return document;
}

std::string ToJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// The moved spells of a transition list: "OLD -> NEW" -> count.
std::map<std::string, uint64_t> Moves(const rapidjson::Value& transitions) {
    std::map<std::string, uint64_t> moves;
    for (const auto& entry : transitions.GetArray()) {
        if (entry["old"] != entry["new"]) {
            moves[std::string(entry["old"].GetString()) + " -> " + entry["new"].GetString()] =
                entry["count"].GetUint64();
        }
    }
    return moves;
}

// A problem of an extract that still leaves every spell compared (a spell
// whose rows come back after another began) is reported, and the exit status
// says so, as korvel group's does.
TEST(CompareCommand, ReportsTheProblemsOfAnExtract) {
    const ReleaseFixture releases;
    const std::string extract = releases.dir().Write("extract.csv",
                                                     "SpellId,Group,Diagnosis_1,PROCODET\n"
                                                     "S1,APC,A001,P\n"
                                                     "S2,APC,A001,P\n"
                                                     "S1,APC,A001,P\n");
    const CommandResult result = releases.Compare({extract});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err,
                HasSubstr(extract + ":4: the rows of spell \"S1\" come back after another"));
    EXPECT_THAT(result.err, HasSubstr("1 problems of the input were reported above"));
    EXPECT_THAT(result.out, HasSubstr("spells: 3"));
}

TEST(CompareCommand, FindsTheKnownChangesOfTheNextDemoRelease) {
    const ReleaseFixture releases;
    const std::string changesFile = releases.dir().File("changes.jsonl");
    const std::string jsonFile = releases.dir().File("comparison.json");
    const CommandResult result =
        releases.Compare({"--changes", changesFile, "--json", jsonFile, ReleaseFixture::Spells()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("spells whose response changed: 6 (10.0 %)"));
    EXPECT_THAT(result.out, HasSubstr("    2\tNCBGMED02N -> NCBGMED04N\n"));
    EXPECT_THAT(result.out, HasSubstr("    1\tMATY01A -> (none)\n"));

    const rapidjson::Document comparison = Parsed(ReadFile(jsonFile));
    ASSERT_TRUE(comparison.IsObject());
    EXPECT_EQ(comparison["spells"].GetUint64(), 60u);
    EXPECT_EQ(comparison["episodes"].GetUint64(), 64u);
    const auto& changed = comparison["changed"];
    const std::map<std::string, uint64_t> counts = {{"spells", 6},       {"DominantServiceLine", 6},
                                                    {"DominantNpoc", 2}, {"ServiceLine", 4},
                                                    {"Success", 1},      {"Errors", 1},
                                                    {"Other", 0}};
    for (const auto& [name, count] : counts) {
        EXPECT_EQ(changed[name.c_str()].GetUint64(), count) << name;
    }
    // Split general medicine, the older children's care moved, and the
    // admission method that the new validation list no longer holds.
    EXPECT_EQ(Moves(comparison["serviceLineTransitions"]),
              (std::map<std::string, uint64_t>{{"GMED01A -> GMED03A", 1},
                                               {"GMED02A -> GMED04A", 1},
                                               {"MATY01A -> ", 1},
                                               {"NCBGMED02N -> NCBGMED04N", 2},
                                               {"PAED01A -> ORTH03A", 1}}));
    EXPECT_EQ(Moves(comparison["programmeTransitions"]),
              (std::map<std::string, uint64_t>{{"F -> ", 1}, {"F -> E", 1}}));
    EXPECT_EQ(comparison["episodesGainingServiceLines"].GetUint64(), 2u);
    EXPECT_EQ(comparison["episodesLosingServiceLines"].GetUint64(), 4u);
    uint64_t spells = 0;
    for (const auto& entry : comparison["serviceLineTransitions"].GetArray()) {
        spells += entry["count"].GetUint64();
    }
    EXPECT_EQ(spells, 60u);
    const auto& newErrors = comparison["new"]["summary"]["errors"];
    bool admissionMethod = false;
    for (const auto& error : newErrors.GetArray()) {
        admissionMethod =
            admissionMethod || (std::string(error["field"].GetString()) == "ADMIMETH" &&
                                error["count"].GetUint64() == 2);
    }
    EXPECT_TRUE(admissionMethod) << ToJson(newErrors);

    // Each changed request once, with the responses each release gives
    // when it groups alone.
    const std::vector<std::string> oldResponses =
        Lines(releases.Group(false, {"-q", ReleaseFixture::Spells()}).out);
    const std::vector<std::string> newResponses =
        Lines(releases.Group(true, {"-q", ReleaseFixture::Spells()}).out);
    const std::vector<std::string> requests = Lines(ReadFile(ReleaseFixture::Spells()));
    ASSERT_EQ(oldResponses.size(), 60u);
    std::vector<uint64_t> lines;
    std::map<uint64_t, std::string> what;
    for (const std::string& line : Lines(ReadFile(changesFile))) {
        const rapidjson::Document change = Parsed(line);
        ASSERT_TRUE(change.IsObject());
        const uint64_t number = change["Line"].GetUint64();
        lines.push_back(number);
        EXPECT_EQ(ToJson(change["Old"]), oldResponses[number - 1]);
        EXPECT_EQ(ToJson(change["New"]), newResponses[number - 1]);
        EXPECT_EQ(ToJson(change["Request"]), ToJson(Parsed(requests[number - 1])));
        what[number] = ToJson(change["Changed"]);
        EXPECT_FALSE(change.HasMember("File"));
    }
    EXPECT_THAT(lines, ElementsAre(8, 25, 27, 38, 46, 57));
    EXPECT_EQ(what[8], "[\"DominantServiceLine\",\"DominantNpoc\",\"ServiceLine\"]");
    EXPECT_EQ(what[38],
              "[\"DominantServiceLine\",\"DominantNpoc\",\"ServiceLine\",\"Success\",\"Errors\"]");
    EXPECT_EQ(what[46], "[\"DominantServiceLine\"]");
}

TEST(CompareCommand, FindsNothingWhenAReleaseIsComparedWithItself) {
    const ReleaseFixture releases;
    const std::string changesFile = releases.dir().File("changes.jsonl");
    const std::string jsonFile = releases.dir().File("comparison.json");
    const CommandResult result = releases.Compare(
        {"--changes", changesFile, "--json", jsonFile, ReleaseFixture::Spells()}, {}, true);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("spells whose response changed: 0 (0.0 %)"));
    EXPECT_THAT(result.out, Not(HasSubstr("->")));
    EXPECT_THAT(ReadFile(changesFile), IsEmpty());
    const rapidjson::Document comparison = Parsed(ReadFile(jsonFile));
    for (const auto& member : comparison["changed"].GetObject()) {
        EXPECT_EQ(member.value.GetUint64(), 0u) << member.name.GetString();
    }
    EXPECT_THAT(Moves(comparison["serviceLineTransitions"]), IsEmpty());
    EXPECT_THAT(Moves(comparison["programmeTransitions"]), IsEmpty());
    EXPECT_TRUE(comparison["old"]["summary"]["errors"] == comparison["new"]["summary"]["errors"]);
}

TEST(CompareCommand, GivesTheSameResultsForAnyNumberOfJobs) {
    const ReleaseFixture releases;
    // The demo spells a hundred times, in many batches, over two inputs.
    std::string spells;
    for (int copy = 0; copy < 50; ++copy) {
        spells += ReadFile(ReleaseFixture::Spells());
    }
    const std::string first = releases.dir().Write("first.jsonl", spells);
    const std::string second = releases.dir().Write("second.jsonl", spells);
    std::string expectedChanges;
    std::string expectedJson;
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string changesFile = releases.dir().File(std::string("changes-") + jobs);
        const std::string jsonFile = releases.dir().File(std::string("json-") + jobs);
        const CommandResult result = releases.Compare(
            {"--jobs", jobs, "--changes", changesFile, "--json", jsonFile, first, second});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("spells whose response changed: 600 (10.0 %)"));
        rapidjson::Document comparison = Parsed(ReadFile(jsonFile));
        comparison.RemoveMember("elapsedSeconds");
        for (const char* side : {"old", "new"}) {
            comparison[side]["summary"].RemoveMember("elapsedSeconds");
            comparison[side]["summary"].RemoveMember("spellsPerSecond");
        }
        const std::string changes = ReadFile(changesFile);
        if (expectedChanges.empty()) {
            expectedChanges = changes;
            expectedJson = ToJson(comparison);
            // Lines count within their own file, which is named.
            const std::vector<std::string> lines = Lines(changes);
            ASSERT_EQ(lines.size(), 600u);
            const rapidjson::Document last = Parsed(lines.back());
            EXPECT_EQ(last["Line"].GetUint64(), 50u * 60u - 3u);
            EXPECT_EQ(std::string(last["File"].GetString()), second);
        } else {
            EXPECT_EQ(changes, expectedChanges);
            EXPECT_EQ(ToJson(comparison), expectedJson);
        }
    }
}

TEST(CompareCommand, ReportsLinesThatAreNotRequestsAndWrapsBareSpells) {
    const ReleaseFixture releases;
    const std::vector<std::string> requests = Lines(ReadFile(ReleaseFixture::Spells()));
    // Line 8 of the demo spells, whose dominant service line changes, as a
    // bare spell.
    const rapidjson::Document request = Parsed(requests[7]);
    const std::string input = "not json\n" + ToJson(request["Spell"]) + "\n" + requests[24] + "\n";
    const std::string changesFile = releases.dir().File("changes.jsonl");
    const CommandResult result =
        releases.Compare({"--mode", "APC", "--changes", changesFile, "-"}, input);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("<stdin>:1: "));
    EXPECT_THAT(result.err, HasSubstr("1 of 3 lines were not requests"));
    EXPECT_THAT(result.out, HasSubstr("spells whose response changed: 2"));
    const std::vector<std::string> changes = Lines(ReadFile(changesFile));
    ASSERT_EQ(changes.size(), 2u);
    const rapidjson::Document wrapped = Parsed(changes[0]);
    EXPECT_EQ(wrapped["Line"].GetUint64(), 2u);
    EXPECT_EQ(ToJson(wrapped["Request"]), ToJson(request));
}

TEST(CompareCommand, NamesTheReleaseOfEachSetUpError) {
    const ReleaseFixture releases;
    const TempDir broken;
    KorvelCommand().Run({"data", "encrypt", "--key-file", ReleaseFixture::NewKey(),
                         ReleaseFixture::Source("data/demo-next"), broken.File("data")});
    std::remove((broken.File("data") + "/Lists.csv.enc").c_str());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"new data lacks a file",
         {"--old", releases.oldData(), "--old-key-file", ReleaseFixture::OldKey(), "--new",
          broken.File("data"), "--new-key-file", ReleaseFixture::NewKey()},
         {"--new " + broken.File("data") + ": the plug-in could not be prepared", "Lists.csv.enc"}},
        {"old key is the new release's",
         {"--old", releases.oldData(), "--old-key-file", ReleaseFixture::NewKey(), "--new",
          releases.newData(), "--new-key-file", ReleaseFixture::NewKey()},
         {"--old " + releases.oldData() + ": the plug-in could not be prepared"}},
        {"no key for the new release",
         {"--old", releases.oldData(), "--old-key-file", ReleaseFixture::OldKey(), "--new",
          releases.newData()},
         {"--new " + releases.newData() + ": no key for the data files"}},
        {"changes over the input",
         {"--old", releases.oldData(), "--old-key-file", ReleaseFixture::OldKey(), "--new",
          releases.newData(), "--new-key-file", ReleaseFixture::NewKey(), "--changes",
          ReleaseFixture::Spells()},
         {"the changes file " + ReleaseFixture::Spells() + " is also an input"}},
        {"report over the JSON",
         {"--old", releases.oldData(), "--old-key-file", ReleaseFixture::OldKey(), "--new",
          releases.newData(), "--new-key-file", ReleaseFixture::NewKey(), "--json",
          releases.dir().File("same"), "--report", releases.dir().File("same")},
         {"the report file " + releases.dir().File("same") + " is also the JSON file"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {"compare"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        arguments.push_back(ReleaseFixture::Spells());
        const CommandResult result = KorvelCommand().Run(arguments);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        for (const std::string& expected : test.expected) {
            EXPECT_THAT(result.err, HasSubstr(expected));
        }
        EXPECT_THAT(result.out, IsEmpty());
    }
}

TEST(ReportCommand, WritesTheSamePageFromASavedSummaryAsFromTheRun) {
    const ReleaseFixture releases;
    const TempDir& dir = releases.dir();
    ASSERT_EQ(
        releases
            .Group(false, {"-q", "-o", dir.File("out.jsonl"), "--summary", dir.File("summary.json"),
                           "--report", dir.File("run.html"), ReleaseFixture::Spells()})
            .exitStatus,
        0);
    ASSERT_EQ(releases
                  .Compare({"-q", "--json", dir.File("comparison.json"), "--report",
                            dir.File("comparison.html"), ReleaseFixture::Spells()})
                  .exitStatus,
              0);
    for (const auto& [summary, page] :
         {std::pair{"summary.json", "run.html"}, std::pair{"comparison.json", "comparison.html"}}) {
        SCOPED_TRACE(summary);
        const CommandResult result =
            KorvelCommand().Run({"report", "--summary", dir.File(summary)});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, ReadFile(dir.File(page)));
        EXPECT_THAT(result.out, HasSubstr("<svg"));
        // Self-contained: nothing is fetched from elsewhere.
        EXPECT_THAT(result.out, Not(HasSubstr("<script")));
        EXPECT_THAT(result.out, Not(HasSubstr("<link")));
        EXPECT_THAT(result.out, Not(HasSubstr("url(")));
        EXPECT_THAT(result.out, Not(HasSubstr("http")));
    }
    const CommandResult notSummary =
        KorvelCommand().Run({"report", "--summary", dir.File("out.jsonl")});
    EXPECT_EQ(notSummary.exitStatus, 2);
    EXPECT_THAT(notSummary.err, HasSubstr(dir.File("out.jsonl") + ": "));
    const CommandResult missing =
        KorvelCommand().Run({"report", "--summary", dir.File("none.json")});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot read the summary " + dir.File("none.json")));
}

TEST(ReportCommand, EscapesCodesInThePage) {
    CliFixture fixture;
    const std::string summary = fixture.dir().Write(
        "summary.json",
        "{\"lines\":1,\"spells\":1,\"episodes\":1,\"successes\":1,\"errors\":[],"
        "\"dominantServiceLineCounts\":[{\"code\":\"<b>&x\",\"count\":1}]}");
    const CommandResult result = KorvelCommand().Run({"report", "--summary", summary});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("&lt;b&gt;&amp;x"));
    EXPECT_THAT(result.out, Not(HasSubstr("<b>")));
}

}  // namespace
}  // namespace korvel::testing
