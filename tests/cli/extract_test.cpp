// korvel group on flat extracts (CSV, one row per episode) and with CSV
// output, run as a user runs it.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/cli_fixture.h"

namespace korvel::testing {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kDemoDir = KORVEL_SOURCE_DIR "/data/demo";

// The demo spells that a flat extract can hold: a spell identifier, at
// least one episode, and nothing but "Group" and "Spell" in the request.
std::vector<size_t> ExtractableDemoSpells(const std::vector<std::string>& spells) {
    std::vector<size_t> extractable;
    for (size_t i = 0; i < spells.size(); ++i) {
        rapidjson::Document request;
        request.Parse(spells[i].c_str());
        if (request.HasParseError() || !request.IsObject() || request.MemberCount() != 2 ||
            !request.HasMember("Group") || !request.HasMember("Spell")) {
            continue;
        }
        const rapidjson::Value& spell = request["Spell"];
        if (spell.IsObject() && spell.HasMember("Id") && spell.HasMember("Episodes") &&
            spell["Episodes"].IsArray() && !spell["Episodes"].Empty()) {
            extractable.push_back(i);
        }
    }
    return extractable;
}

TEST(GroupExtract, TheDemoExtractGroupsAsTheDemoSpells) {
    DemoFixture demo;
    const CommandResult spells = demo.Group({kDemoDir + "/spells.jsonl"});
    ASSERT_EQ(spells.exitStatus, 0) << spells.err;
    const std::vector<std::string> responses = Lines(spells.out);
    ASSERT_EQ(responses.size(), demo.spells().size());
    std::vector<std::string> expected;
    for (const size_t index : ExtractableDemoSpells(demo.spells())) {
        expected.push_back(responses[index]);
    }
    ASSERT_GE(expected.size(), 50u);

    // From the file, and from standard input with the format named, in one
    // job and in several.
    const std::vector<std::string> options = {"--columns", kDemoDir + "/extract-columns.csv",
                                              "--normalise-codes"};
    std::vector<std::string> fromFile = options;
    fromFile.push_back(kDemoDir + "/extract.csv");
    std::vector<std::string> fromStdin = options;
    fromStdin.insert(fromStdin.end(), {"--input-format", "csv", "--jobs", "3"});
    for (const auto& [arguments, input] :
         {std::pair{fromFile, std::string()},
          std::pair{fromStdin, ReadFile(kDemoDir + "/extract.csv")}}) {
        const CommandResult extract = demo.Group(arguments, input);
        EXPECT_EQ(extract.exitStatus, 0) << extract.err;
        EXPECT_EQ(Lines(extract.out), expected);
        EXPECT_THAT(extract.err, ContainsRegex("codes normalised: [1-9]"));
    }

    // Without normalising, the codes as the extract writes them do not match.
    fromFile.erase(fromFile.begin() + 2);
    const CommandResult exact = demo.Group(fromFile);
    EXPECT_EQ(exact.exitStatus, 0) << exact.err;
    EXPECT_NE(Lines(exact.out), expected);
}

// An extract and the JSON Lines requests it must be the same as.
struct SameAsCase {
    const char* name;
    std::string extract;
    std::string requests;
    std::vector<std::string> options;
};

const std::string kApcFields =
    "\"PROCODET\":\"P\",\"Age\":\"40\",\"SEX\":\"1\",\"CLASSPAT\":\"1\",\"ADMIMETH\":\"11\","
    "\"MAINSPEF\":\"300\",\"TRETSPEF\":\"300\"";
const std::string kApcHeader =
    "SpellId,Group,EpisodeId,PROCODET,Age,SEX,CLASSPAT,ADMIMETH,"
    "MAINSPEF,TRETSPEF,Diagnosis_1,Procedure_1";
const std::string kApcCells = "P,40,1,1,11,300,300";

std::string Request(const std::string& group, const std::string& id,
                    const std::vector<std::string>& episodes) {
    std::string request =
        "{\"Group\":\"" + group + "\",\"Spell\":{\"Id\":\"" + id + "\",\"Episodes\":[";
    for (size_t i = 0; i < episodes.size(); ++i) {
        request += (i > 0 ? "," : "") + episodes[i];
    }
    return request + "]}}\n";
}

const SameAsCase kSameAs[] = {
    {"one row per episode, spells in file order",
     kApcHeader + "\nS1,APC,E1," + kApcCells + ",A001,A011\nS1,APC,E2," + kApcCells +
         ",B002,\nS2,APC,E1," + kApcCells + ",A001,A011\n",
     Request(
         "APC", "S1",
         {"{\"Id\":\"E1\"," + kApcFields + ",\"Diagnosis\":[\"A001\"],\"Procedure\":[\"A011\"]}",
          "{\"Id\":\"E2\"," + kApcFields + ",\"Diagnosis\":[\"B002\"],\"Procedure\":[]}"}) +
         Request("APC", "S2",
                 {"{\"Id\":\"E1\"," + kApcFields +
                  ",\"Diagnosis\":[\"A001\"],\"Procedure\":[\"A011\"]}"}),
     {}},
    {"CRLF line ends, a byte-order mark and quoted cells",
     "\xEF\xBB\xBF" + kApcHeader + "\r\n\"S,1\",APC,\"E\"\"1\"," + kApcCells +
         ",\"A001\",\"A0\n11\"\r\n",
     Request("APC", "S,1",
             {"{\"Id\":\"E\\\"1\"," + kApcFields +
              ",\"Diagnosis\":[\"A001\"],\"Procedure\":[\"A0\\n11\"]}"}),
     {}},
    {"a list with gaps, its columns out of order",
     "SpellId,Group,Diagnosis_3,Diagnosis_1,Diagnosis_10,Diagnosis_2,PROCODET\n"
     "S1,APC,C003,A001,,,P\nS1,APC,,,,,P\n",
     Request("APC", "S1",
             {"{\"Id\":\"1\",\"PROCODET\":\"P\",\"Diagnosis\":[\"A001\",\"\",\"C003\"]}",
              "{\"Id\":\"2\",\"PROCODET\":\"P\",\"Diagnosis\":[]}"}),
     {}},
    {"codes normalised, padded blanks after them dropped",
     kApcHeader + ",Diagnosis_2,Diagnosis_3\nS1,APC,E1," + kApcCells + ",\" a00.1\",a01.1,  , . \n",
     // The list comes back in the response, as an extra item.
     "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"S1\",\"Episodes\":[{\"Id\":\"E1\"," + kApcFields +
         ",\"Diagnosis\":[\"A001\"],\"Procedure\":[\"A011\"]}]},\"ExtraEpisodeItems\":"
         "[\"Diagnosis\"]}\n",
     {"--normalise-codes", "--extra-episode-items", "Diagnosis"}},
    {"the mode of an extract without a Group column",
     "SpellId,Procedure_1,ProcedureOld_1,Extra_1,Extra_2,Note_1\nN1,A011,W241,x,y,z\n",
     Request("NAC", "N1",
             {"{\"Id\":\"1\",\"Note_1\":\"z\",\"Procedure\":[\"A011\"],\"ProcedureOld\":"
              "[\"W241\"],\"Extra\":[\"x\",\"y\"]}"}),
     {"--mode", "NAC", "--list-field", "Extra"}},
    {"renamed and ignored columns",
     "SPELL,SETTING,DIAG_01,DIAG_02,LOADED,PROVIDER\nS1,APC,A001,B002,today,P\n",
     Request("APC", "S1", {"{\"Id\":\"1\",\"PROCODET\":\"P\",\"Diagnosis\":[\"A001\",\"B002\"]}"}),
     {"--columns", "MAPPING"}},
    {"extra items asked for",
     kApcHeader + "\nS1,APC,E1," + kApcCells + ",A001,A011\n",
     "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"S1\",\"Episodes\":[{\"Id\":\"E1\"," + kApcFields +
         ",\"Diagnosis\":[\"A001\"],\"Procedure\":[\"A011\"]}]},\"ExtraSpellItems\":[\"Id\","
         "\"DominantNpoc\"],\"ExtraEpisodeItems\":[\"Age\"]}\n",
     {"--extra-spell-items", "Id,DominantNpoc", "--extra-episode-items", "Age"}},
};

TEST(GroupExtract, GroupsEachSpellAsTheRequestItsRowsMake) {
    CliFixture fixture;
    const std::string mapping = fixture.dir().Write(
        "mapping.csv",
        "extract column,Korvel name\nSPELL,SpellId\nSETTING,Group\nDIAG_01,Diagnosis_1\n"
        "DIAG_02,Diagnosis_2\nLOADED,\nPROVIDER,PROCODET\nNOT_IN_THIS_EXTRACT,Age\n");
    for (const SameAsCase& test : kSameAs) {
        std::vector<std::string> options = test.options;
        for (std::string& option : options) {
            option = option == "MAPPING" ? mapping : option;
        }
        std::vector<std::string> withExtract = options;
        withExtract.push_back(fixture.dir().Write("extract.csv", test.extract));
        const CommandResult extract = fixture.Group(withExtract);
        EXPECT_EQ(extract.exitStatus, 0) << test.name << "\n" << extract.err;

        // The same requests as JSON Lines, without the options that only
        // extracts need (the extra items are in the requests).
        const CommandResult requests = fixture.Group({}, test.requests);
        ASSERT_EQ(requests.exitStatus, 0) << test.name << "\n" << requests.err;
        EXPECT_EQ(extract.out, requests.out) << test.name;
        // The summary counts the same, but for the time taken and the codes
        // normalised (the requests have them as they came out).
        const std::regex elapsed("  (elapsed|codes normalised): [^\n]*\n");
        EXPECT_EQ(std::regex_replace(extract.err, elapsed, ""),
                  std::regex_replace(requests.err, elapsed, ""))
            << test.name;
        EXPECT_THAT(extract.out, Not(IsEmpty())) << test.name;
    }
}

// What is wrong in an extract: reported with file and line, exit status 1,
// and every spell still answered.
TEST(GroupExtract, ReportsBadRowsAndKeepsEverySpell) {
    CliFixture fixture;
    const std::string header = "SpellId,Group,Diagnosis_1,PROCODET\n";
    const std::string extract =
        fixture.dir().Write("extract.csv", header +
                                               "S1,APC,A001,P\n"     // 2
                                               "S2,APC,A001,P\n"     // 3
                                               "S1,APC,A001,P\n"     // 4: S1 comes back
                                               "S3,APC,A001,P\n"     // 5
                                               "S3,NAC,A001,P\n"     // 6: disagrees on Group
                                               "S4,APC,A001\n"       // 7: a cell short
                                               "S5,APC,\"A0\"1,P\n"  // 8: a stray quote
                                               "S6,APC,A001,P\n"     // 9
                                               "S7,APC,A\xff,P\n");  // 10: not UTF-8
    const CommandResult result =
        fixture.Group({extract, "--summary", "-", "-o", fixture.dir().File("out.jsonl")});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(
        result.err,
        AllOf(HasSubstr(extract + ":4: the rows of spell \"S1\" come back after another "
                                  "spell began; its rows from line 2"),
              HasSubstr(extract + ":5: the rows of spell \"S3\" disagree on Group: "
                                  "\"APC\" on line 5, \"NAC\" on line 6"),
              HasSubstr(extract + ":7: line 7 has 3 cells, the header 4"),
              HasSubstr(extract + ":8: line 8 is not CSV: text after the closing quote"),
              HasSubstr(extract + ":10: cell 3 on line 10 is not UTF-8; the spell \"S7\"")));
    const std::vector<std::string> out = Lines(ReadFile(fixture.dir().File("out.jsonl")));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_THAT(out[0], HasSubstr("\"Id\":\"S1\""));
    EXPECT_THAT(out[2], HasSubstr("\"Id\":\"S1\""));
    EXPECT_EQ(out[3], "{}");
    EXPECT_EQ(out[4], "{}");
    EXPECT_EQ(out[5], "{}");
    EXPECT_THAT(out[6], HasSubstr("\"Id\":\"S6\""));
    EXPECT_EQ(out[7], "{}");
    EXPECT_THAT(result.out,
                AllOf(HasSubstr("\"notRequests\": 4"), HasSubstr("\"inputProblems\": 1")));
}

TEST(GroupExtract, RefusesExtractsAndMappingsItCannotReadWithStatusTwo) {
    CliFixture fixture;
    const auto write = [&fixture](const std::string& name, const std::string& text) {
        return fixture.dir().Write(name, text);
    };
    const std::string good = write("good.csv", "SpellId,Group\nS1,APC\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no SpellId column",
         {write("a.csv", "Spell,Group\nS1,APC\n")},
         "a.csv:1: the extract has no SpellId column"},
        {"no Group column and no mode",
         {write("b.csv", "SpellId,Age\nS1,40\n")},
         "b.csv:1: the extract has no Group column; give --mode APC or --mode NAC"},
        {"two columns of one name",
         {write("c.csv", "SpellId,Group,Age,Age\nS1,APC,1,2\n")},
         "c.csv:1: the columns \"Age\" and \"Age\" are both \"Age\""},
        {"two columns at one list position",
         {write("d.csv", "SpellId,Group,Diagnosis_1,Diagnosis_01\n")},
         "are both position 1 of the list Diagnosis"},
        {"a mapping to an unknown name",
         {"--columns", write("m1.csv", "from,to\nDIAG1,Diagnosis_1\nAGE,Agee\n"), good},
         "m1.csv:3: \"Agee\" is no name a column can take"},
        {"two columns mapped to one name",
         {"--columns", write("m2.csv", "from,to\nA,Age\nB,SEX\nC,Age\n"), good},
         "m2.csv:4: \"C\" is mapped to \"Age\", as another column is on line 2"},
        {"a mapping line of three cells",
         {"--columns", write("m3.csv", "from,to\nA,Age,x\n"), good},
         "m3.csv:2: a line of the column mapping has two cells"},
        {"a mapping that is not there",
         {"--columns", fixture.dir().File("none.csv"), good},
         "cannot read the column mapping"},
    };
    for (const Case& test : cases) {
        const CommandResult result = fixture.Group(test.arguments);
        EXPECT_EQ(result.exitStatus, 2) << test.name;
        EXPECT_THAT(result.err, HasSubstr(test.message)) << test.name;
        EXPECT_THAT(result.out, IsEmpty()) << test.name;
    }
}

TEST(GroupExtract, WritesOneCsvRowPerEpisode) {
    CliFixture fixture;
    const std::string requests = fixture.dir().Write(
        "requests.jsonl",
        Request("APC", "S1", {ApcEpisode("E1", "A001"), ApcEpisode("E,2", "B002")}) +
            Request("APC", "S2", {}) + "{\"Spell\":{\"Id\":\"S3\"}}\n" + NacRequest("N1") + "\n");
    const std::string output = fixture.dir().File("results.csv");
    const CommandResult result = fixture.Group({requests, "-o", output, "--extra-spell-items", "Id",
                                                "--extra-episode-items", "ServiceLine,Age"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("requests.jsonl:3: not a request"));
    EXPECT_THAT(
        Lines(ReadFile(output)),
        ElementsAre(
            "SpellId,Group,SpellSuccess,SpellDominantServiceLine,SpellDominantNpoc,SpellErrors,"
            "EpisodeId,EpisodeSuccess,DominantServiceLine,DominantNpoc,ServiceLines,"
            "EpisodeErrors,SpellId,ServiceLine,Age",
            "S1,APC,true,O2,P2,,E1,true,O2,P2,O1|O2,,S1,O1|O2,40",
            "S1,APC,true,O2,P2,,\"E,2\",false,,,,\"[{\"\"Field\"\":\"\"Diagnosis\"\","
            "\"\"Message\"\":"
            "\"\"is invalid\"\",\"\"Value\"\":\"\"B002\"\",\"\"Index\"\":\"\"0\"\"}]\",S1,,40",
            "S2,APC,true,,,,,,,,,,S2,,", "S3,,,,,,,,,,,,,,",
            "N1,NAC,true,,,,E1,true,N1,P1,O1,,N1,O1,40"));

    // JSON Lines when asked for, whatever the name.
    const CommandResult asJson =
        fixture.Group({requests, "-o", output, "--output-format", "jsonl"});
    EXPECT_THAT(Lines(ReadFile(output)).front(), HasSubstr("{\"Success\":true,\"Id\":\"S1\""));
}

TEST(GroupExtract, NormalisesTheCodesOfJsonLinesToo) {
    CliFixture fixture;
    const std::string written =
        "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"S1\",\"Episodes\":[{\"Id\":\"E1\"," + kApcFields +
        ",\"Diagnosis\":[\" a00.1 \"],\"Procedure\":[\"a01.1\"]}]}}\n";
    const std::string exact = ApcRequest("S1") + "\n";
    const CommandResult normalised = fixture.Group(
        {"--normalise-codes", "--summary", "-", "-o", fixture.dir().File("out.jsonl")}, written);
    EXPECT_EQ(normalised.exitStatus, 0) << normalised.err;
    EXPECT_EQ(ReadFile(fixture.dir().File("out.jsonl")), fixture.Group({}, exact).out);
    EXPECT_THAT(normalised.out, HasSubstr("\"normalisedCodes\": 2"));
    // Off by default: the plug-in's matching is exact.
    EXPECT_NE(fixture.Group({}, written).out, fixture.Group({}, exact).out);
}

TEST(GroupExtract, WritesTheSameWhateverTheNumberOfJobs) {
    DemoFixture demo;
    // A long extract: the demo extract's rows many times over, each copy
    // under spell identifiers of its own, given through a pipe.
    const std::vector<std::string> rows = Lines(ReadFile(kDemoDir + "/extract.csv"));
    std::string extract = rows.front() + "\n";
    for (int copy = 0; copy < 300; ++copy) {
        for (size_t row = 1; row < rows.size(); ++row) {
            extract += std::to_string(copy) + "-" + rows[row] + "\n";
        }
    }
    ASSERT_GT(extract.size(), 4u * 64 * 1024);
    std::vector<std::string> options = {"--columns",       kDemoDir + "/extract-columns.csv",
                                        "--input-format",  "csv",
                                        "--output-format", "csv"};
    options.insert(options.end(), {"--jobs", "1"});
    const CommandResult one = demo.Group(options, extract);
    ASSERT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(Lines(one.out).size(), rows.size() * 300 - 299);
    options.back() = "4";
    const CommandResult four = demo.Group(options, extract);
    EXPECT_EQ(four.exitStatus, 0) << four.err;
    EXPECT_EQ(four.out, one.out);
}

}  // namespace
}  // namespace korvel::testing
