// korvel explain, korvel data rule and korvel data lists, run as a user runs
// them, on a data set with one group key per condition kind.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/korvel_command.h"
#include "support/data_dir_builder.h"

namespace korvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Group key Kn of the APC scope holds with the rule Rn, whose one condition
// is of kind n; every trigger is T (True). NAC's key N1 reads CLASSPAT,
// which the NAC mode does not check, and N2 always holds.
DataFiles KindsDataFiles() {
    DataFiles files;
    files.validationLists =
        "ADMIMETH,11\nAge,40\nSEX,1\nSEX,2\nMAINSPEF,300\nCLASSPAT,1\nTRETSPEF,300\nOPCS,A011\n"
        "OPCS,Y751\nOPCS,Z941\nOPCS,B021\nICD,A001\nICD,A002\nATTENDED,5\nREFSOURC,03\n";
    files.lists =
        "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nProcHier,B021,3\n"
        "PS_dom,SL0,1\nPS_dom,SL5,9\nPS_dom_sp,SL0,1\nL_SEX,1,1\n"
        "L_NEST,A011,1\nL_NEST,Y751,2\nL_NEST,Z941,3\nL_DGVP,A011,1\nL_DGVP,Y751,2\n"
        "L_SUM,A001,3\nL_SUM,A002,4\nL_REL,Y751,1\nL_NEXT,Y751,1\nL_OLD,C999,1\n"
        "L_CLASS,1,1\nL_NONE,Q000,1\n";
    files.ruleDefs =
        "T,True,,,,,Default\n"
        "R0,DataItemInList,SEX,,,,L_SEX\n"
        "R1,NestedDataItemInList,Procedure,1,9,3,L_NEST\n"
        "R2,DGVPInList,Procedure,,,,L_DGVP\n"
        "R3,NestedDGVPInList,Procedure,1,9,2,L_DGVP\n"
        "R4,True,,,,,Default\n"
        "R5,SumListValues,Diagnosis,1,9,7,L_SUM\n"
        "R6,SumDistinctValues,Diagnosis,1,9,7,L_SUM\n"
        "R7,RelDataItemInList,Procedure,,,,L_REL\n"
        "R8,AllDataItemInList,Procedure,1,9,,L_OLD\n"
        "R9,NextDataItemInList,Procedure,,,,L_NEXT\n"
        "R_NONE,DataItemInList,Procedure,1,9,,L_NONE\n"
        "R_CLASS,DataItemInList,CLASSPAT,,,,L_CLASS\n";
    files.triggerAndRulesToHrg = "Scope,Variant,GroupKey,Rule,ServiceLine,Spare,Trigger,Detail\n";
    for (int kind = 0; kind <= 9; ++kind) {
        const std::string n = std::to_string(kind);
        if (kind == 0) {
            // A first outcome that does not hold, before the one that does.
            files.triggerAndRulesToHrg += "APC,Default,K0,R_NONE,SLX,,T,never\n";
        }
        files.triggerAndRulesToHrg +=
            "APC,Default,K" + n + ",R" + n + ",SL" + n + ",,T,kind " + n + "\n";
    }
    files.triggerAndRulesToHrg +=
        "NAC,Default,N1,R_CLASS,SLC,,T,class\nNAC,Default,N2,T,SLT,,T,always\n";
    files.serviceLineToNPoC = "SL5,P5\n";
    files.serviceLineToOutputCode = "SL0,O0\nSL5,O5\n";
    return files;
}

const char* kApcRequest =
    R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","PROCODET":"P","Age":"40",)"
    R"("SEX":"1","CLASSPAT":"1","ADMIMETH":"11","MAINSPEF":"300","TRETSPEF":"300",)"
    R"("Diagnosis":["A001","A002","A001"],"Procedure":["A011","Y751","Z941"],)"
    R"("ProcedureOld":["C999"],"GateTriggerField":"Procedure","GateTriggerPos":"0"}]}})";

// A consultation without CLASSPAT: the rule of N1 reports it missing.
const char* kNacSpell = R"({"Id":"S2","Episodes":[{"Id":"E1","PROCODET":"P","Age":"40","SEX":"2",)"
                        R"("ATTENDED":"5","REFSOURC":"03","MAINSPEF":"300","TRETSPEF":"300",)"
                        R"("Diagnosis":["A001"],"Procedure":[]}]})";

class ExplainCommandTest : public ::testing::Test {
  protected:
    ExplainCommandTest() : data_(KindsDataFiles()) {
        keyFile_ = dir_.Write("key", std::string(kTestKey) + "\n");
    }

    CommandResult Run(const std::string& command, std::vector<std::string> arguments,
                      const std::string& input = {}) {
        std::vector<std::string> all = {command, "--data", data_.path(), "--key-file", keyFile_};
        if (command == "rule" || command == "lists") {
            all.insert(all.begin(), "data");
        }
        all.insert(all.end(), arguments.begin(), arguments.end());
        return KorvelCommand().Run(all, input);
    }

    DataDir data_;
    TempDir dir_;
    std::string keyFile_;
};

struct KindCase {
    const char* kind;
    std::vector<const char*> decisive;  // what the text must name
};

// Each condition kind, held, with the values that decided it.
TEST_F(ExplainCommandTest, NamesTheValuesThatDecidedEachConditionKind) {
    const CommandResult result = Run("explain", {}, std::string(kApcRequest) + "\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const KindCase cases[] = {
        {"DataItemInList", {"+ DataItemInList SEX in L_SEX: SEX \"1\" is in L_SEX"}},
        {"NestedDataItemInList",
         {"chain Procedure[1] \"A011\" (1), Procedure[2] \"Y751\" (2), Procedure[3] \"Z941\" (3): "
          "3 levels meet threshold 3"}},
        {"DGVPInList", {"+ DGVPInList DGVP in L_DGVP: DGVP \"A011\" is in L_DGVP"}},
        {"NestedDGVPInList",
         {"DGVP \"A011\"; chain Procedure[1] \"A011\" (1), Procedure[2] \"Y751\" (2): 2 levels "
          "meet threshold 2"}},
        {"True", {"outcome R4 -> SL4 holds", "+ True: always holds"}},
        {"SumListValues",
         {"sum 10 reaches threshold 7: Diagnosis[1] \"A001\" (3), Diagnosis[2] \"A002\" (4), "
          "Diagnosis[3] \"A001\" (3)"}},
        {"SumDistinctValues",
         {"SumDistinctValues Diagnosis in L_SUM, positions 1..9: sum 7 reaches threshold 7",
          "Diagnosis \"A001\" (3)", "Diagnosis \"A002\" (4)"}},
        {"RelDataItemInList",
         {"after the trigger item at index 0: Procedure[2] \"Y751\" is in L_REL"}},
        {"AllDataItemInList", {"ProcedureOld[1] \"C999\" is in L_OLD"}},
        {"NextDataItemInList",
         {"after the trigger item at index 0: Procedure[2] \"Y751\" is in L_NEXT"}},
    };
    for (const KindCase& c : cases) {
        for (const char* text : c.decisive) {
            EXPECT_THAT(result.out, HasSubstr(text)) << c.kind;
        }
    }
    // Every key gave its line; what the spell shows comes last.
    for (int kind = 0; kind <= 9; ++kind) {
        EXPECT_THAT(result.out, HasSubstr("group key K" + std::to_string(kind) + ": SL" +
                                          std::to_string(kind)));
    }
    EXPECT_THAT(result.out,
                HasSubstr("dominant service line: SL5 of SL0 (rank 1), SL1 (unranked)"));
    EXPECT_THAT(result.out, HasSubstr("programme of care: SL5 -> P5"));
    EXPECT_THAT(result.out, HasSubstr("output code: SL5 -> O5"));
    EXPECT_THAT(result.out, HasSubstr("dominant procedure: A011 of A011 (rank 5)"));
    // Without --all the outcome that did not hold is left out; with it, it
    // is there with the values it saw.
    EXPECT_THAT(result.out, Not(HasSubstr("R_NONE")));
    const CommandResult all = Run("explain", {"--all"}, std::string(kApcRequest) + "\n");
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_THAT(all.out, HasSubstr("outcome R_NONE -> SLX does not hold\n"
                                   "      - DataItemInList Procedure in L_NONE, positions 1..9: "
                                   "Procedure[1..3] \"A011\", \"Y751\", \"Z941\", not in L_NONE"));
}

TEST_F(ExplainCommandTest, ShowsTheErrorWhereAnEpisodeLacksAField) {
    const CommandResult result = Run("explain", {"--mode", "NAC"}, std::string(kNacSpell) + "\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("group key N1: no service line\n"
                                      "    trigger T holds\n"
                                      "      + True: always holds\n"
                                      "    outcome R_CLASS -> SLC does not hold\n"
                                      "      - DataItemInList CLASSPAT in L_CLASS: CLASSPAT is "
                                      "absent\n"
                                      "        error: Episode does not contain field: CLASSPAT\n"));
    EXPECT_THAT(result.out, HasSubstr("Spell \"S2\": no success"));
    // The first service line is the consultation's, with its prefix.
    EXPECT_THAT(result.out, HasSubstr("output code: NCBSLT -> not in the table"));
}

TEST_F(ExplainCommandTest, JsonWritesOneTraceLinePerInputLine) {
    const std::string input =
        std::string(kApcRequest) + "\nnot json\n{\"Group\":\"NAC\",\"Spell\":" + kNacSpell + "}\n";
    const CommandResult result = Run("explain", {"--json"}, input);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr("<stdin>:2: not valid JSON"));
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(result.out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "{\"Response\":{},\"Episodes\":[]}");
    rapidjson::Document trace;
    trace.Parse(lines[0].c_str());
    ASSERT_FALSE(trace.HasParseError());
    const auto& selected = trace["Episodes"][0]["ServiceLines"];
    ASSERT_EQ(selected.Size(), 10u);
    EXPECT_STREQ(selected[0]["GroupKey"].GetString(), "K0");
    EXPECT_STREQ(selected[0]["Trigger"].GetString(), "T");
    EXPECT_STREQ(selected[0]["Outcome"].GetString(), "R0");
    EXPECT_STREQ(selected[0]["ServiceLine"].GetString(), "SL0");
    EXPECT_STREQ(selected[0]["Detail"].GetString(), "kind 0");
    EXPECT_STREQ(selected[0]["OutputCode"].GetString(), "O0");
    EXPECT_STREQ(selected[1]["OutputCode"].GetString(), "SL1");
    EXPECT_TRUE(trace["Episodes"][0]["Grouped"].GetBool());
}

// Service lines that came with the request stand first in the episode's
// list; the trace keeps them apart, and each derived line gets its own code.
TEST_F(ExplainCommandTest, KeepsTheServiceLinesARequestBroughtApart) {
    std::string request = kApcRequest;
    request.insert(request.find("\"PROCODET\""), "\"ServiceLine\":[\"SL5\"],");
    const CommandResult result = Run("explain", {"--json"}, request + "\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    rapidjson::Document trace;
    trace.Parse(result.out.c_str());
    ASSERT_FALSE(trace.HasParseError());
    const auto& episode = trace["Episodes"][0];
    ASSERT_EQ(episode["SuppliedServiceLines"].Size(), 1u);
    EXPECT_STREQ(episode["SuppliedServiceLines"][0].GetString(), "SL5");
    EXPECT_STREQ(episode["ServiceLines"][0]["OutputCode"].GetString(), "O0");
    EXPECT_STREQ(episode["ServiceLines"][1]["OutputCode"].GetString(), "SL1");
    EXPECT_STREQ(episode["ServiceLines"][5]["OutputCode"].GetString(), "O5");
    const CommandResult text = Run("explain", {}, request + "\n");
    EXPECT_THAT(text.out, HasSubstr("service lines brought with the request, ahead of the "
                                    "derived ones: SL5\n"));
}

TEST_F(ExplainCommandTest, ColoursOnlyForATerminal) {
    const std::string input = std::string(kApcRequest) + "\n";
    const CommandResult piped = Run("explain", {}, input);
    EXPECT_THAT(piped.out, Not(HasSubstr("\x1b[")));
    const std::vector<std::string> arguments = {"explain", "--data", data_.path(), "--key-file",
                                                keyFile_};
    const CommandResult shown = KorvelCommand().OutputToTerminal().Run(arguments, input);
    EXPECT_THAT(shown.err, HasSubstr("\x1b[32m"));
    const CommandResult plain =
        KorvelCommand().OutputToTerminal().Env("NO_COLOR", "1").Run(arguments, input);
    EXPECT_THAT(plain.err, HasSubstr("group key K0"));
    EXPECT_THAT(plain.err, Not(HasSubstr("\x1b[32m")));
}

TEST_F(ExplainCommandTest, DataRuleShowsTheDefinitionItsListsAndItsUses) {
    const CommandResult result = Run("rule", {"R1"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "rule R1: 1 condition, all of which must hold, in order\n"
              "  1. NestedDataItemInList Procedure, list L_NEST, positions 1..9, threshold 3\n"
              "code lists:\n"
              "  L_NEST: 3 codes: \"A011\" 1, \"Y751\" 2, \"Z941\" 3\n"
              "used by the trigger rows:\n"
              "  APC Default K1: outcome -> SL1 \"kind 1\"\n");
    const CommandResult trigger = Run("rule", {"T"});
    EXPECT_THAT(trigger.out, HasSubstr("  NAC Default N2: trigger of 1 outcome(s)\n"
                                       "  NAC Default N2: outcome -> SLT \"always\"\n"));
    const CommandResult missing = Run("rule", {"R1X"});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("RuleDefs has no rule \"R1X\"; rules of a like name: R1"));
}

TEST_F(ExplainCommandTest, DataListsFindsTheListsThatHoldACode) {
    const CommandResult found = Run("lists", {"--find", "Y751"});
    ASSERT_EQ(found.exitStatus, 0) << found.err;
    EXPECT_EQ(found.out,
              "\"Y751\" is in 6 lists:\n"
              "  Approach (code list of 1 code), value 0\n"
              "  L_DGVP (code list of 2 codes), value 2\n"
              "  L_NEST (code list of 3 codes), value 2\n"
              "  L_NEXT (code list of 1 code), value 1\n"
              "  L_REL (code list of 1 code), value 1\n"
              "  OPCS (validation list of 4 codes)\n");
    const CommandResult none = Run("lists", {"--find", "y751"});
    EXPECT_EQ(none.out, "no list holds \"y751\"\n");
    const CommandResult all = Run("lists", {});
    EXPECT_THAT(all.out, HasSubstr("  L_SUM: 2 codes\n"));
    EXPECT_THAT(all.out, HasSubstr("validation lists (ValidationLists): "));
}

}  // namespace
}  // namespace korvel::testing
