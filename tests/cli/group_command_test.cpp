// The korvel group and schema commands, run as a user runs them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cli/cli_fixture.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Polls condition while a command runs: false when it still does not hold
// after a minute, that is when the command hangs.
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 12000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Whether a running command holds its output open, that is it is ready for
// input: a file of the fixture's directory other than the key file, which it
// reads while it starts.
bool HasOutputOpen(const KorvelCommand& command, const CliFixture& fixture) {
    for (const std::string& file : command.OpenFilesIn(fixture.dir().path())) {
        if (file != fixture.keyFile()) {
            return true;
        }
    }
    return false;
}

const std::string kInvalidDiagnosisResponse =
    "{\"Success\":true,\"Id\":\"S2\",\"DominantServiceLine\":\"\",\"Episodes\":[{\"Id\":\"E1\","
    "\"Success\":false,\"Errors\":[{\"Field\":\"Diagnosis\",\"Message\":\"is invalid\",\"Value\":"
    "\"B002\",\"Index\":\"0\"}],\"ServiceLine\":[]}]}";

TEST(GroupCommand, GroupsAWholeFileWithByteExactResponses) {
    CliFixture fixture;
    const std::string input =
        fixture.dir().Write("spells.jsonl", ApcRequest("S1") + "\n" + ApcRequest("S2", "B002") +
                                                "\n" + NacRequest("N1") + "\n");
    const std::string expected =
        ApcResponse("S1") + "\n" + kInvalidDiagnosisResponse + "\n" + NacResponse("N1") + "\n";

    const CommandResult toStdout = fixture.Group({input});
    EXPECT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, expected);

    const std::string output = fixture.dir().File("results.jsonl");
    const CommandResult toFile = fixture.Group({input, "-o", output});
    EXPECT_EQ(toFile.exitStatus, 0) << toFile.err;
    EXPECT_THAT(toFile.out, IsEmpty());
    EXPECT_EQ(ReadFile(output), expected);
}

TEST(GroupCommand, KeepsInputOrderAcrossLinesAndFiles) {
    CliFixture fixture;
    std::string first, second, expected;
    for (int i = 0; i < 150; ++i) {
        const std::string id = "S" + std::to_string(i);
        std::string& file = i < 100 ? first : second;
        file += (i % 3 == 0 ? NacRequest(id) : ApcRequest(id)) + "\n";
        expected += (i % 3 == 0 ? NacResponse(id) : ApcResponse(id)) + "\n";
    }
    const CommandResult result = fixture.Group(
        {fixture.dir().Write("a.jsonl", first), "-", fixture.dir().Write("c.jsonl", "")}, second);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, expected);
}

TEST(GroupCommand, WrapsBareSpellsIntoRequestsOfTheMode) {
    CliFixture fixture;
    const std::string input = NacSpell("N1") + "\n" + ApcRequest("S1") + "\n";

    const CommandResult withMode = fixture.Group({"--mode", "NAC"}, input);
    EXPECT_EQ(withMode.exitStatus, 0) << withMode.err;
    EXPECT_EQ(withMode.out, NacResponse("N1") + "\n" + ApcResponse("S1") + "\n");

    const CommandResult withoutMode = fixture.Group({}, input);
    EXPECT_EQ(withoutMode.exitStatus, 1);
    EXPECT_EQ(withoutMode.out, "{}\n" + ApcResponse("S1") + "\n");
    EXPECT_THAT(withoutMode.err, HasSubstr("<stdin>:1: not a request: it has no \"Group\" member "
                                           "(for bare spells give --mode APC or --mode NAC)"));
}

TEST(GroupCommand, ReportsLinesThatAreNotRequestsWithTheirLineNumber) {
    struct Case {
        const char* name;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {"unfinished JSON", "{\"Group\":", "not valid JSON: "},
        {"trailing text", ApcRequest("X") + " x", "not valid JSON: "},
        {"empty line", "", "empty line, not a request"},
        {"array", "[1,2]", "not a request: the line is JSON an array, not an object"},
        {"no Group", "{\"Spell\":{}}", "not a request: it has no \"Group\" member"},
        {"Group not a string", "{\"Group\":1,\"Spell\":{}}",
         "not a request: \"Group\" is a number, not a string"},
        {"no Spell", "{\"Group\":\"APC\"}", "not a request: it has no \"Spell\" member"},
        {"Spell not an object", "{\"Group\":\"APC\",\"Spell\":[]}",
         "not a request: \"Spell\" is an array, not an object"},
        {"Episodes not an array", "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":{}}}",
         "not a request: \"Episodes\" is an object, not an array of episode objects"},
        {"episode not an object", "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[1]}}",
         "not a request: element 0 of \"Episodes\" is a number, not an episode object"},
    };
    CliFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = fixture.dir().Write(
            "mixed.jsonl", ApcRequest("S1") + "\n" + c.line + "\n" + NacRequest("N1") + "\n");
        const CommandResult result = fixture.Group({input});
        EXPECT_EQ(result.exitStatus, 1);
        // The line still gets the plug-in's answer, in its place.
        EXPECT_THAT(Lines(result.out), ElementsAre(ApcResponse("S1"), "{}", NacResponse("N1")));
        EXPECT_THAT(result.err, HasSubstr(input + ":2: " + c.reason));
        EXPECT_THAT(result.err, HasSubstr("1 of 3 lines were not requests"));
    }
}

TEST(GroupCommand, GrowsTheResponseBufferForLargeResponses) {
    CliFixture fixture;
    std::string request = "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"BIG\",\"Episodes\":[";
    std::string expected =
        "{\"Success\":true,\"Id\":\"BIG\",\"DominantNpoc\":\"P2\",\"DominantServiceLine\":\"O2\","
        "\"Episodes\":[";
    for (int i = 0; i < 120; ++i) {
        const std::string id = "E" + std::to_string(i);
        request += (i > 0 ? "," : "") + ApcEpisode(id, "A001");
        expected += std::string(i > 0 ? "," : "") + "{\"Id\":\"" + id +
                    "\",\"Success\":true,\"DominantNpoc\":\"P2\",\"DominantServiceLine\":\"O2\","
                    "\"ServiceLine\":[\"O1\",\"O2\"]}";
    }
    request += "]}}\n";
    expected += "]}\n";
    // Well past the first buffer of 4096 bytes.
    ASSERT_GT(expected.size(), 2 * 4096u);

    const CommandResult result = fixture.Group({}, request + ApcRequest("S1") + "\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, expected + ApcResponse("S1") + "\n");
}

// The "(... shows the details)" hint at the end of a message, run through
// the shell exactly as printed, with the environment variables given.
CommandResult RunHint(const std::string& message, const std::map<std::string, std::string>& env) {
    const std::string end = " shows the details)";
    const size_t last = message.rfind(end);
    const size_t first = last == std::string::npos ? last : message.rfind('(', last);
    if (first == std::string::npos) {
        ADD_FAILURE() << "no hint in: " << message;
        return {};
    }
    std::string command;
    for (const auto& [name, value] : env) {
        command += name + "='" + value + "' ";
    }
    command += message.substr(first + 1, last - first - 1) + " 2>&1";
    CommandResult result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(GroupCommand, WarnsAboutRowsThatAreNotLoadedBeforeItStarts) {
    CliFixture fixture;
    fixture.data().Write("ServiceLineToNPoC.csv.enc", "SL1,P1\n\nSL2,P2\n");
    const std::string warning =
        "korvel: warning: ServiceLineToNPoC.csv.enc: reading stopped at line 2 (a record of 1 "
        "field), but 1 real row follows, from line 3; it was not loaded";
    const CommandResult group = fixture.Group({}, ApcRequest("S1") + "\n");
    EXPECT_EQ(group.exitStatus, 0) << group.err;
    EXPECT_THAT(group.err, HasSubstr(warning));
    EXPECT_LT(group.err.find(warning), group.err.find("summary"));
    // The programme of care of SL2 is among the rows not loaded.
    EXPECT_THAT(group.out, HasSubstr("\"Id\":\"S1\",\"DominantServiceLine\":\"O2\""));

    const CommandResult schema = KorvelCommand().Run(
        {"schema", "--data", fixture.data().path(), "--key-file", fixture.keyFile()});
    EXPECT_EQ(schema.exitStatus, 0) << schema.err;
    EXPECT_THAT(schema.err, HasSubstr(warning));
    EXPECT_THAT(schema.out, HasSubstr("\"SchemaHeader\""));

    const CommandResult hint = RunHint(group.err, {});
    EXPECT_EQ(hint.exitStatus, 1) << hint.out;
    EXPECT_THAT(hint.out, HasSubstr("Preparation would succeed, but rows would be lost."));
}

TEST(GroupCommand, LeadsWithTheRootCauseOfAFailedPreparation) {
    // A malformed row cuts Lists before the list a rule names.
    struct Case {
        const char* name;
        bool keyFromEnvironment;
    };
    for (const Case& c : {Case{"key file", false}, Case{"key in the environment", true}}) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        fixture.data().Write("Lists.csv.enc",
                             "Approach,Y751,0\nSite,Z941,0\nProcHier,A011,5\nPS_dom,SL1,1,x\n"
                             "PS_dom,SL2,2\nPS_dom_sp,SL1,1\nPS_dom_sp,SL2,2\nL_DIAG,A001,1\n");
        KorvelCommand command;
        std::vector<std::string> arguments = {"group", "--data", fixture.data().path()};
        if (c.keyFromEnvironment) {
            command.Env("KORVEL_DATA_FILE_KEY", std::string(kTestKey));
        } else {
            arguments.push_back("--key-file");
            arguments.push_back(fixture.keyFile());
        }
        const CommandResult group = command.Run(arguments, ApcRequest("S1") + "\n");
        EXPECT_EQ(group.exitStatus, 2);
        const std::vector<std::string> lines = Lines(group.err);
        ASSERT_EQ(lines.size(), 4u) << group.err;
        EXPECT_THAT(lines[0], HasSubstr("the plug-in could not be prepared"));
        EXPECT_EQ(lines[1],
                  "  Lists.csv.enc: reading stopped at line 4 (a record of 4 fields), but 4 real "
                  "rows follow, from line 5; they were not loaded: mend or remove line 4 in the "
                  "plain file and encrypt it again");
        EXPECT_EQ(lines[2],
                  "  RuleDefs.csv.enc line 2: load error: the rule \"R_DIAG\" names the list "
                  "\"L_DIAG\", which Lists does not hold; this follows from line 4 of "
                  "Lists.csv.enc, which ends that table early (\"L_DIAG\" is in the rows after "
                  "it, which were not loaded)");
        EXPECT_EQ(lines[3].find("  (" + KorvelCommand::Path() + " data check "), 0u) << lines[3];
        EXPECT_EQ(lines[3].find("--key-file") != std::string::npos, !c.keyFromEnvironment);

        std::map<std::string, std::string> env;
        if (c.keyFromEnvironment) {
            env["KORVEL_DATA_FILE_KEY"] = std::string(kTestKey);
        }
        const CommandResult hint = RunHint(group.err, env);
        EXPECT_EQ(hint.exitStatus, 1) << hint.out;
        EXPECT_THAT(hint.out, HasSubstr("Preparation would fail."));
    }

    // Under a wrong key everything else follows from it, and is left out.
    CliFixture fixture;
    const std::string otherKey = fixture.dir().Write("other.key", "Another-Key-0000\n");
    const CommandResult wrongKey =
        KorvelCommand().Run({"group", "--data", fixture.data().path(), "--key-file", otherKey},
                            ApcRequest("S1") + "\n");
    EXPECT_EQ(wrongKey.exitStatus, 2);
    const std::vector<std::string> lines = Lines(wrongKey.err);
    ASSERT_EQ(lines.size(), 3u) << wrongKey.err;
    EXPECT_THAT(lines[1], HasSubstr("the key is probably wrong"));
    EXPECT_THAT(lines[2], HasSubstr("data check --key-file " + otherKey));
}

TEST(GroupCommand, ExplainsWhyPreparationFailed) {
    struct Case {
        const char* name;
        void (*breakData)(const DataDir&);
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"missing file",
         [](const DataDir& d) { d.Remove("Lists.csv.enc"); },
         {"Lists.csv.enc cannot be read: No such file or directory"}},
        {"missing list",
         [](const DataDir& d) {
             d.Write("Lists.csv.enc",
                     "Approach,Y751,0\nProcHier,A011,5\nPS_dom,SL1,1\nPS_dom_sp,SL1,1\n"
                     "L_DIAG,A001,1\n");
         },
         {"mode APC lacks the list \"Site\" in Lists",
          "mode NAC lacks the list \"Site\" in Lists"}},
        {"missing scope",
         [](const DataDir& d) {
             d.Write("TriggerAndRulesToHrg.csv.enc", "header\nAPC,Default,K1,T,SL1,,T,d\n");
         },
         {"mode NAC lacks the scope \"NAC\" in TriggerAndRulesToHrg"}},
        {"missing variant",
         [](const DataDir& d) {
             d.Write("TriggerAndRulesToHrg.csv.enc",
                     "header\nAPC,Default,K1,T,SL1,,T,d\nNAC,Other,K1,T,SL1,,T,d\n");
         },
         {"mode NAC lacks the variant \"Default\" of the scope \"NAC\""}},
        {"load error",
         [](const DataDir& d) { d.Write("RuleDefs.csv.enc", "T,True,,,,,L_NONE\n"); },
         {"RuleDefs.csv.enc line 1: load error: the rule \"T\" names the list \"L_NONE\", which "
          "Lists does not hold"}},
        {"wrong key",
         [](const DataDir& d) {
             const DataFiles files = SmallDataFiles();
             const std::string* texts[] = {
                 &files.validationLists,   &files.lists,
                 &files.ruleDefs,          &files.triggerAndRulesToHrg,
                 &files.serviceLineToNPoC, &files.serviceLineToOutputCode};
             const char* names[] = {"ValidationLists.csv.enc",   "Lists.csv.enc",
                                    "RuleDefs.csv.enc",          "TriggerAndRulesToHrg.csv.enc",
                                    "ServiceLineToNPoC.csv.enc", "ServiceLineToOutputCode.csv.enc"};
             for (int i = 0; i < 6; ++i) {
                 d.Write(names[i], *texts[i], "Another-Key-0000");
             }
         },
         {"the key is probably wrong"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliFixture fixture;
        c.breakData(fixture.data());
        const std::string output = fixture.dir().File("out.jsonl");
        const CommandResult result = fixture.Group({"-o", output}, ApcRequest("S1") + "\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr("the plug-in could not be prepared"));
        for (const std::string& reason : c.reasons) {
            EXPECT_THAT(result.err, HasSubstr(reason));
        }
        EXPECT_THAT(fixture.dir().Entries(), ElementsAre("key"));
    }
}

TEST(GroupCommand, TakesTheKeyFromAFileOrTheEnvironmentOnly) {
    CliFixture fixture;
    const std::string shortKey = "Short-Key-12345";
    const std::string shortKeyFile = fixture.dir().Write("short", shortKey + "\n");
    const std::vector<std::string> base = {"group", "--data", fixture.data().path()};
    const auto run = [&](std::vector<std::string> extra, const char* env) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        KorvelCommand command;
        if (env != nullptr) {
            command.Env("KORVEL_DATA_FILE_KEY", env);
        }
        return command.Run(arguments, ApcRequest("S1") + "\n");
    };

    const CommandResult fromEnvironment = run({}, std::string(kTestKey).c_str());
    EXPECT_EQ(fromEnvironment.exitStatus, 0) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, ApcResponse("S1") + "\n");

    const CommandResult none = run({}, nullptr);
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_THAT(none.err, HasSubstr("no key for the data files: give --key-file FILE or set "
                                    "KORVEL_DATA_FILE_KEY"));

    const CommandResult tooShort = run({"--key-file", shortKeyFile}, nullptr);
    EXPECT_EQ(tooShort.exitStatus, 2);
    EXPECT_THAT(tooShort.err,
                AllOf(HasSubstr("15 characters, not exactly 16"), Not(HasSubstr(shortKey))));

    const CommandResult unprintable = run({},
                                          "Test-Key-01234\x01"
                                          "6");
    EXPECT_EQ(unprintable.exitStatus, 2);
    EXPECT_THAT(unprintable.err, HasSubstr("character 15 is not a printable ASCII character"));

    const CommandResult noFile = run({"--key-file", fixture.dir().File("absent")}, nullptr);
    EXPECT_EQ(noFile.exitStatus, 2);
    EXPECT_THAT(noFile.err, HasSubstr("cannot read the key file"));

    const CommandResult directory = run({"--key-file", fixture.dir().path()}, nullptr);
    EXPECT_EQ(directory.exitStatus, 2);
    EXPECT_THAT(directory.err,
                HasSubstr("the key file " + fixture.dir().path() + " is a directory"));

    // There is no option that takes the key itself.
    const CommandResult asValue = run({"--key", std::string(kTestKey)}, nullptr);
    EXPECT_EQ(asValue.exitStatus, 2);
}

TEST(GroupCommand, LeavesNoOutputFileWhenInterrupted) {
    // With worker threads too, the signal stops the read that waits for
    // input. A closed terminal (SIGHUP) is an interrupt like the others; a
    // killed run has nothing to clean up, as its unfinished output has no
    // name.
    struct Case {
        int signal;
        const char* jobs;
    };
    for (const Case c :
         {Case{SIGINT, "1"}, Case{SIGTERM, "1"}, Case{SIGHUP, "1"}, Case{SIGINT, "4"},
          Case{SIGTERM, "4"}, Case{SIGHUP, "4"}, Case{SIGKILL, "1"}, Case{SIGKILL, "4"}}) {
        const int signal = c.signal;
        SCOPED_TRACE(std::string(strsignal(signal)) + ", --jobs " + c.jobs);
        CliFixture fixture;
        const std::string output = fixture.dir().File("out.jsonl");
        KorvelCommand command;
        command.Start({"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(),
                       "-o", output, "--jobs", c.jobs});
        command.Write(ApcRequest("S1") + "\n");
        // Wait for the run to have its output file open, then interrupt it
        // while it waits for more input.
        ASSERT_TRUE(Eventually([&] { return HasOutputOpen(command, fixture); }));
        command.Signal(signal);
        const CommandResult result = command.Wait();
        EXPECT_EQ(result.exitStatus, 128 + signal);
        // The signal may come before or after the line was grouped.
        if (signal != SIGKILL) {
            EXPECT_THAT(result.err,
                        ContainsRegex("interrupted after [01] lines; no output file was written"));
        }
        EXPECT_THAT(fixture.dir().Entries(), ElementsAre("key"));
    }
}

TEST(GroupCommand, KeepsIgnoringASignalIgnoredWhenItStarted) {
    // As under nohup: the closed terminal does not stop the run.
    CliFixture fixture;
    const std::string output = fixture.dir().File("out.jsonl");
    KorvelCommand command;
    signal(SIGHUP, SIG_IGN);
    command.Start(
        {"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(), "-o", output});
    signal(SIGHUP, SIG_DFL);
    command.Write(ApcRequest("S1") + "\n");
    ASSERT_TRUE(Eventually([&] { return HasOutputOpen(command, fixture); }));
    command.Signal(SIGHUP);
    command.Write(ApcRequest("S2") + "\n");
    const CommandResult result = command.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(output), ApcResponse("S1") + "\n" + ApcResponse("S2") + "\n");
}

TEST(GroupCommand, ShowsProgressOnATerminalUnlessQuiet) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        CliFixture fixture;
        KorvelCommand command;
        command.ErrorToTerminal();
        std::vector<std::string> arguments = {
            "group",           "--data", fixture.data().path(),          "--key-file",
            fixture.keyFile(), "-o",     fixture.dir().File("out.jsonl")};
        if (quiet) {
            arguments.push_back("--quiet");
        }
        command.Start(arguments);
        // The output file is open when the run is ready for input.
        ASSERT_TRUE(Eventually([&] { return HasOutputOpen(command, fixture); }));
        // The display is redrawn at most every 100 ms, so a line that comes
        // after a longer pause redraws it.
        command.Write(ApcRequest("S1") + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        command.Write(ApcRequest("S2") + "\n");
        const CommandResult result = command.Wait();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        const bool shown = result.err.find("\rkorvel: 1 spells, ") != std::string::npos ||
                           result.err.find("\rkorvel: 2 spells, ") != std::string::npos;
        EXPECT_EQ(shown, !quiet) << result.err;
        EXPECT_THAT(result.err, HasSubstr("korvel: summary"));
    }
}

TEST(GroupCommand, ShowsNoProgressAmongResponsesOnTheSameTerminal) {
    // Responses written to the terminal that shows the progress line would
    // land in the middle of it.
    CliFixture fixture;
    KorvelCommand command;
    command.OutputToTerminal();
    command.Start({"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile()});
    command.Write(ApcRequest("S1") + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    command.Write(ApcRequest("S2") + "\n");
    const CommandResult result = command.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr(ApcResponse("S2")));
    EXPECT_THAT(result.err, Not(HasSubstr("spells/s\033[K")));
}

TEST(GroupCommand, LeavesOnlyTheFinishedFileAfterASuccessfulRun) {
    CliFixture fixture;
    const std::string output = fixture.dir().File("out.jsonl");
    const CommandResult result = fixture.Group({"-o", output}, ApcRequest("S1") + "\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> entries = fixture.dir().Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_THAT(entries, ElementsAre("key", "out.jsonl"));
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status;
}

TEST(GroupCommand, KeepsTheModeAndOwnerOfTheFilesItReplaces) {
    // Whether the file system offers unnamed files or not.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "hidden temporary files");
        CliFixture fixture;
        const std::string output = fixture.dir().File("out.jsonl");
        const std::string summary = fixture.dir().File("summary.json");
        const std::string encrypted = fixture.dir().File("Lists.csv.enc");
        const std::string plain = fixture.dir().Write("Lists.csv", "A,B\n");
        const auto run = [&] {
            for (const std::vector<std::string>& arguments :
                 {std::vector<std::string>{"group", "--data", fixture.data().path(), "--key-file",
                                           fixture.keyFile(), "-o", output, "--summary", summary},
                  std::vector<std::string>{"data", "encrypt", "--key-file", fixture.keyFile(),
                                           plain, encrypted}}) {
                KorvelCommand command;
                if (!unnamed) {
                    command.Env("LD_PRELOAD", KORVEL_NO_UNNAMED_FILES);
                    command.Env("ASAN_OPTIONS", "verify_asan_link_order=0");
                }
                const CommandResult result = command.Run(arguments, ApcRequest("S1") + "\n");
                EXPECT_EQ(result.exitStatus, 0) << result.err;
            }
        };
        // New files: what the umask allows.
        const mode_t mask = umask(0);
        umask(mask);
        run();
        for (const std::string& file : {output, summary, encrypted}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(StatusOf(file).st_mode & 0777, 0666 & ~mask);
        }
        // Existing files keep their modes, and their owners where the user
        // may give files away.
        const mode_t modes[] = {0600, 0640, 0604};
        const std::string files[] = {output, summary, encrypted};
        const bool root = geteuid() == 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(chmod(files[i].c_str(), modes[i]), 0);
            if (root) {
                ASSERT_EQ(chown(files[i].c_str(), 4321, 8765), 0);
            }
        }
        run();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(files[i]);
            const struct stat status = StatusOf(files[i]);
            EXPECT_EQ(status.st_mode & 07777, modes[i]);
            EXPECT_EQ(status.st_uid, root ? 4321u : geteuid());
            EXPECT_EQ(status.st_gid, root ? 8765u : getegid());
        }
        EXPECT_EQ(ReadFile(output), ApcResponse("S1") + "\n");
        std::vector<std::string> entries = fixture.dir().Entries();
        std::sort(entries.begin(), entries.end());
        EXPECT_THAT(entries,
                    ElementsAre("Lists.csv", "Lists.csv.enc", "key", "out.jsonl", "summary.json"));
    }
}

TEST(GroupCommand, WritesUnderAHiddenNameWhereThereAreNoUnnamedFiles) {
    // The hidden file is there while the run is, and gone after an
    // interrupt.
    CliFixture fixture;
    const std::string output = fixture.dir().File("out.jsonl");
    KorvelCommand command;
    command.Env("LD_PRELOAD", KORVEL_NO_UNNAMED_FILES);
    command.Env("ASAN_OPTIONS", "verify_asan_link_order=0");
    command.Start(
        {"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(), "-o", output});
    command.Write(ApcRequest("S1") + "\n");
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string> entries = fixture.dir().Entries();
        return std::any_of(entries.begin(), entries.end(), [](const std::string& name) {
            return name.rfind(".out.jsonl.part-", 0) == 0;
        });
    })) << ::testing::PrintToString(fixture.dir().Entries());
    command.Signal(SIGHUP);
    const CommandResult result = command.Wait();
    EXPECT_EQ(result.exitStatus, 128 + SIGHUP);
    EXPECT_THAT(fixture.dir().Entries(), ElementsAre("key"));
}

TEST(GroupCommand, WritesTheSummaryToStandardErrorAndAsJson) {
    CliFixture fixture;
    const std::string summaryFile = fixture.dir().File("summary.json");
    const CommandResult result = fixture.Group(
        {"--summary", summaryFile},
        ApcRequest("S1") + "\n" + ApcRequest("S2", "B002") + "\n" + NacRequest("N1") + "\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("spells (requests): 3, 3 successful"));
    EXPECT_THAT(result.err, HasSubstr("episodes:          3, 2 successful"));
    EXPECT_THAT(result.err, HasSubstr("1\tDiagnosis: is invalid"));

    rapidjson::Document summary;
    summary.Parse(ReadFile(summaryFile).c_str());
    ASSERT_FALSE(summary.HasParseError());
    EXPECT_EQ(summary["spells"].GetUint64(), 3u);
    EXPECT_EQ(summary["episodes"].GetUint64(), 3u);
    EXPECT_EQ(summary["successes"].GetUint64(), 3u);
    EXPECT_EQ(summary["notRequests"].GetUint64(), 0u);
    ASSERT_EQ(summary["errors"].Size(), 1u);
    EXPECT_STREQ(summary["errors"][0]["field"].GetString(), "Diagnosis");
    EXPECT_STREQ(summary["errors"][0]["message"].GetString(), "is invalid");
    EXPECT_EQ(summary["errors"][0]["count"].GetUint64(), 1u);
    // S1 and N1 have dominant service lines; S2's is empty and not counted.
    const auto& lines = summary["dominantServiceLines"];
    ASSERT_EQ(lines.Size(), 2u);
    EXPECT_STREQ(lines[0]["code"].GetString(), "N1");
    EXPECT_STREQ(lines[1]["code"].GetString(), "O2");
    EXPECT_EQ(summary["programmesOfCare"].Size(), 2u);
    EXPECT_TRUE(summary["elapsedSeconds"].IsNumber());
    EXPECT_TRUE(summary["spellsPerSecond"].IsNumber());
}

TEST(GroupCommand, RefusesBadSetUpWithStatusTwo) {
    CliFixture fixture;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"no such plug-in", {"--plugin", fixture.dir().File("none.so")}, "cannot load the plug-in"},
        {"no such input", {fixture.dir().File("none.jsonl")}, "cannot read"},
        {"output directory missing", {"-o", fixture.dir().File("none/out.jsonl")}, "cannot create"},
        {"unknown mode", {"--mode", "XYZ"}, "--mode"},
        {"input is a directory",
         {fixture.dir().Write("first.jsonl", ApcRequest("S1") + "\n"), fixture.dir().path()},
         fixture.dir().path() + " is a directory"},
        {"output over an input",
         {fixture.dir().Write("in.jsonl", ApcRequest("S1") + "\n"), "-o",
          fixture.dir().File("in.jsonl")},
         "is also an input"},
        {"summary over an input",
         {fixture.dir().Write("in2.jsonl", ApcRequest("S1") + "\n"), "--summary",
          fixture.dir().File("in2.jsonl")},
         "summary file " + fixture.dir().File("in2.jsonl") + " is also an input"},
        {"summary over the output",
         {"-o", fixture.dir().File("both.json"), "--summary",
          fixture.dir().path() + "/./both.json"},
         "is also the output file"},
        {"summary and responses both on standard output", {"--summary", "-"}, "--summary -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = fixture.Group(c.arguments, ApcRequest("S1") + "\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_THAT(result.out, IsEmpty());
    }
    const CommandResult noData = KorvelCommand().Run(
        {"group", "--data", fixture.dir().File("none"), "--key-file", fixture.keyFile()});
    EXPECT_EQ(noData.exitStatus, 2);
    EXPECT_THAT(noData.err, HasSubstr("does not exist"));
}

TEST(GroupCommand, WritesIntoOutputsThatAreNotRegularFiles) {
    // A FIFO (as /dev/null or /dev/stdout, it is no regular file) is written
    // into, never replaced by a regular file; a link keeps pointing at the
    // file it names, which gets the output.
    CliFixture fixture;
    const std::string fifo = fixture.dir().File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string target = fixture.dir().Write("target.jsonl", "old\n");
    const std::string link = fixture.dir().File("link.jsonl");
    std::filesystem::create_symlink(target, link);

    const CommandResult result = fixture.Group({"-o", fifo, "--summary", link},
                                               ApcRequest("S1") + "\n" + NacRequest("N1") + "\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::string received(65536, '\0');
    const ssize_t length = read(reader, received.data(), received.size());
    close(reader);
    received.resize(length > 0 ? static_cast<size_t>(length) : 0);
    EXPECT_EQ(received, ApcResponse("S1") + "\n" + NacResponse("N1") + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_THAT(ReadFile(target), HasSubstr("\"spells\": 2"));
    std::vector<std::string> entries = fixture.dir().Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_THAT(entries, ElementsAre("fifo", "key", "link.jsonl", "target.jsonl"));
}

TEST(GroupCommand, RefusesUnusableOutputsBeforeTheRun) {
    // A result or summary that cannot be written is found before any spell
    // is grouped, not after a long run.
    CliFixture fixture;
    const std::string directory = fixture.dir().File("directory");
    std::filesystem::create_directory(directory);
    const std::string output = fixture.dir().File("out.jsonl");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"output is a directory", {"-o", directory}, directory + " is a directory"},
        {"summary is a directory",
         {"-o", output, "--summary", directory},
         directory + " is a directory"},
        {"summary directory missing",
         {"-o", output, "--summary", fixture.dir().File("none/summary.json")},
         "cannot create a file in " + fixture.dir().File("none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = fixture.Group(c.arguments, ApcRequest("S1") + "\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_THAT(result.err, Not(HasSubstr("korvel: summary")));
        EXPECT_FALSE(std::filesystem::exists(output));
        std::vector<std::string> entries = fixture.dir().Entries();
        std::sort(entries.begin(), entries.end());
        EXPECT_THAT(entries, ElementsAre("directory", "key"));
        EXPECT_TRUE(std::filesystem::is_empty(directory));
    }
}

TEST(GroupCommand, LoadsAPluginNamedWithoutADirectoryFromTheWorkingDirectory) {
    // As every PATH option, a bare file name means the file in the working
    // directory, not a search of the system's library directories.
    CliFixture fixture;
    TempDir work;
    std::filesystem::copy_file(PluginPath(), work.File("grouper.so"));
    const CommandResult result = KorvelCommand()
                                     .WorkingDirectory(work.path())
                                     .Run({"group", "--data", fixture.data().path(), "--key-file",
                                           fixture.keyFile(), "--plugin", "grouper.so"},
                                          ApcRequest("S1") + "\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, ApcResponse("S1") + "\n");
}

TEST(GroupCommand, AnswersALineWhoseBytesAreNotTextWithAnEmptyObject) {
    // Reported, counted, answered with {} and the exit status all agree; the
    // output stays UTF-8 however the input is not.
    struct Case {
        const char* name;
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {"Latin-1", ApcRequest("Caf\xE9"), "not valid JSON: the text is not UTF-8 (column 34)"},
        {"Latin-1 in a bare spell", NacSpell("Caf\xE9"), "not valid JSON: the text is not UTF-8"},
        {"a NUL byte", ApcRequest(std::string("S\0x", 3)), "the line contains a NUL byte"},
    };
    CliFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = fixture.dir().Write(
            "text.jsonl", ApcRequest("S1") + "\n" + c.line + "\n" + NacRequest("N1") + "\n");
        const std::string summaryFile = fixture.dir().File("summary.json");
        const CommandResult result =
            fixture.Group({input, "--mode", "NAC", "--summary", summaryFile});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_THAT(Lines(result.out), ElementsAre(ApcResponse("S1"), "{}", NacResponse("N1")));
        EXPECT_THAT(result.err, HasSubstr(input + ":2: " + c.reason));
        EXPECT_THAT(result.err, HasSubstr("1 of 3 lines were not requests"));
        rapidjson::Document summary;
        summary.Parse(ReadFile(summaryFile).c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(summary["notRequests"].GetUint64(), 1u);
        EXPECT_EQ(summary["spells"].GetUint64(), 2u);
    }
}

TEST(GroupCommand, SkipsAByteOrderMarkAtTheStartOfEachInput) {
    CliFixture fixture;
    const std::string kMark = "\xEF\xBB\xBF";
    const std::string first = fixture.dir().Write("first.jsonl", kMark + ApcRequest("S1") + "\n");
    const std::string second =
        fixture.dir().Write("second.jsonl", kMark + NacRequest("N1") + "\n" + ApcRequest("S2"));
    // Standard input too, and a mark that comes in pieces through a pipe.
    KorvelCommand command;
    command.Start({"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(), first,
                   "-", second});
    command.Write(kMark.substr(0, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    command.Write(kMark.substr(1) + ApcRequest("P1") + "\n");
    const CommandResult result = command.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_THAT(Lines(result.out), ElementsAre(ApcResponse("S1"), ApcResponse("P1"),
                                               NacResponse("N1"), ApcResponse("S2")));

    // Only at the start: elsewhere it is part of the line, which is no JSON.
    const std::string later = fixture.dir().Write(
        "later.jsonl", ApcRequest("S1") + "\n" + kMark + ApcRequest("S2") + "\n");
    const CommandResult inside = fixture.Group({later});
    EXPECT_EQ(inside.exitStatus, 1);
    EXPECT_THAT(Lines(inside.out), ElementsAre(ApcResponse("S1"), "{}"));
    EXPECT_THAT(inside.err,
                HasSubstr(later + ":2: not valid JSON: the line begins with a byte-order mark"));
}

TEST(GroupCommand, WarnsOncePerFieldAboutNumbersWhereStringsBelong) {
    // The plug-in reads only strings: a number is as if the field were not
    // there. The responses stay the plug-in's own.
    CliFixture fixture;
    std::string ageNumber = ApcRequest("S1");
    ageNumber.replace(ageNumber.find("\"Age\":\"40\""), 10, "\"Age\":40");
    std::string diagnosisNumber = ApcRequest("S3");
    diagnosisNumber.replace(diagnosisNumber.find("[\"A001\"]"), 8, "[\"A001\",5]");
    std::string spellNumber = ApcRequest("S4");
    spellNumber.replace(spellNumber.find("\"Id\":\"S4\""), 9, "\"Id\":4.0");
    // Numbers that are no field of the spell or of an episode: no warning.
    const std::string elsewhere =
        "{\"Group\":\"APC\",\"MaxErrors\":5,\"Spell\":{\"Id\":\"S5\",\"x\":[[7]],\"Episodes\":[]}}";
    // A number after a string that holds an escaped quote.
    const std::string afterEscapes = "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"\\\"\",\"X\":[2]}}";
    const std::vector<std::string> lines = {ApcRequest("S0"), ageNumber, ageNumber, diagnosisNumber,
                                            spellNumber,      elsewhere, ageNumber, afterEscapes};
    std::string input, expected;
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(fixture.data().path(), kTestKey));
    for (const std::string& line : lines) {
        input += line + "\n";
        expected += plugin.Process(line.c_str()) + "\n";
    }
    const std::string file = fixture.dir().Write("numbers.jsonl", input);
    const std::string summaryFile = fixture.dir().File("summary.json");
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const CommandResult result =
            fixture.Group({file, "--jobs", jobs, "--summary", summaryFile});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, expected);
        std::vector<std::string> warnings;
        for (const std::string& line : Lines(result.err)) {
            if (line.find("warning: ") != std::string::npos) {
                warnings.push_back(line);
            }
        }
        EXPECT_THAT(warnings,
                    ElementsAre(file + ":2: warning: Age is a number; Korvel reads strings: write "
                                       "\"40\"",
                                file + ":4: warning: Diagnosis holds a number; Korvel reads "
                                       "strings: write \"5\"",
                                file + ":5: warning: Id is a number; Korvel reads strings: write "
                                       "\"4.0\"",
                                file + ":8: warning: X holds a number; Korvel reads strings: "
                                       "write \"2\""));
        EXPECT_THAT(result.err, HasSubstr("requests with numbers where strings belong: 6\n"));
        rapidjson::Document summary;
        summary.Parse(ReadFile(summaryFile).c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(summary["numberValueLines"].GetUint64(), 6u);
    }
}

TEST(GroupCommand, SaysHowToEndInputTypedAtATerminal) {
    CliFixture fixture;
    const std::string hint =
        "korvel: reading requests from standard input, one per line; end the input with Ctrl-D "
        "at the start of a line\n";
    KorvelCommand typed;
    typed.InputFromTerminal();
    typed.Start({"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile()});
    EXPECT_TRUE(Eventually([&] { return typed.ErrorSoFar().find(hint) != std::string::npos; }))
        << typed.ErrorSoFar();
    typed.Write(ApcRequest("S1") + "\n");
    const CommandResult result = typed.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, ApcResponse("S1") + "\n");

    // Not for a pipe.
    const CommandResult piped = fixture.Group({}, ApcRequest("S1") + "\n");
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_THAT(piped.err, Not(HasSubstr("reading requests")));
}

// The demo data encrypted, and the demo spells, for runs of realistic size.
// Standard error without the line of the elapsed time, which differs from
// run to run.
std::string WithoutElapsed(const std::string& err) {
    std::string kept;
    for (const std::string& line : Lines(err)) {
        if (line.find("  elapsed: ") != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// The FILE:LINE prefixes of the reports of lines answered with {}.
std::vector<std::string> ReportedLines(const std::string& err) {
    static const std::regex report("^(.*:[0-9]+): (.*)");
    std::vector<std::string> reported;
    for (const std::string& line : Lines(err)) {
        std::smatch match;
        if (std::regex_match(line, match, report) && line.find("korvel: ") != 0 &&
            match[2].str().rfind("warning: ", 0) != 0) {
            reported.push_back(match[1]);
        }
    }
    return reported;
}

TEST(GroupCommand, ReportsExactlyTheLinesThePluginCannotRead) {
    // A line is reported as no request exactly when the plug-in answers it
    // with {}, whatever its shape.
    const std::string spell = "{\"Id\":\"S\",\"Episodes\":[" + ApcEpisode("E1", "A001") + "]}";
    const std::vector<std::string> lines = {
        ApcRequest("S1"),
        "{\"Group\":\"APC\",\"Spell\":{}}",
        "{\"Group\":\"APC\",\"Spell\":" + spell + ",\"Spell\":1}",
        "{\"Group\":\"APC\",\"Spell\":1,\"Spell\":" + spell + "}",
        "{\"Group\":\"APC\",\"Group\":{},\"Spell\":" + spell + "}",
        "{\"Group\":5,\"Group\":\"APC\",\"Spell\":" + spell + "}",
        "{\"Group\\u0000\":\"APC\",\"Spell\":" + spell + "}",
        "{\"Group\":\"AP\\u0000C\",\"Spell\":" + spell + "}",
        "{\"Group\":\"APC\",\"Spell\":{\"Episodes\\u0000x\":5}}",
        "{\"Group\":\"APC\",\"Spell\":{\"\\u0000Episodes\":5}}",
        "{\"Group\":\"APC\",\"Spell\":{\"EpisodesLater\":[{}],\"Episodes\":[]}}",
        "{\"Group\":\"APC\",\"Spell\":{\"EpisodesLater\":[[]]}}",
        "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[{\"Episodes\":[1,{}]}]}}",
        "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[]},\"ExtraSpellItems\":[1,{},[]]}",
        "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[]},\"ExtraSpellItems\":{}}",
        "{\"Group\":\"APC\",\"Spell\":{\"Episodes\":[null]}}",
        "{\"Group\":\"NAC\",\"Spell\":{\"Episodes\":\"E1\"}}",
        "{\"Group\":\"APC\",\"Spell\":{\"x\":[[[[[[{}]]]]]]}}",
        "{\"Group\":\"APC\",\"Spell\":{}} x",
        "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"\\uD800\"}}",
        "[]",
        "",
    };
    CliFixture fixture;
    std::string input;
    for (const std::string& line : lines) {
        input += line + "\n";
    }
    const std::string file = fixture.dir().Write("lines.jsonl", input);
    const CommandResult result = fixture.Group({file});
    const std::vector<std::string> answers = Lines(result.out);
    ASSERT_EQ(answers.size(), lines.size()) << result.out;
    const std::vector<std::string> reported = ReportedLines(result.err);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string where = file + ":" + std::to_string(i + 1);
        const bool isReported =
            std::find(reported.begin(), reported.end(), where) != reported.end();
        EXPECT_EQ(isReported, answers[i] == "{}") << answers[i];
    }
}

TEST(GroupCommand, WritesTheSameWhateverTheNumberOfJobs) {
    DemoFixture demo;
    ASSERT_EQ(demo.spells().size(), 60u);
    // A spell with so many episodes that its line is longer than a batch and
    // its response longer than the first response buffer.
    std::string longSpell = "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"LONG\",\"Episodes\":[";
    const std::string& first = demo.spells().front();
    const size_t episodeStart = first.find("[{") + 1;
    const std::string episode = first.substr(episodeStart, first.find("}]") + 1 - episodeStart);
    for (int i = 0; i < 400; ++i) {
        longSpell += (i > 0 ? "," : "") + episode;
    }
    longSpell += "]}}";
    ASSERT_GT(longSpell.size(), 64u * 1024);

    // Admitted-care requests that hold nothing but the spell, to be given as
    // bare spells with --mode APC.
    const std::string kApcPrefix = "{\"Group\":\"APC\",\"Spell\":";
    std::vector<size_t> bare;
    for (size_t i = 0; i < demo.spells().size(); ++i) {
        const std::string& spell = demo.spells()[i];
        if (spell.find(kApcPrefix) == 0 && spell.find("\"Extra") == std::string::npos) {
            bare.push_back(i);
        }
    }
    ASSERT_GE(bare.size(), 20u);

    // The response to each request, from a run of each one once.
    std::vector<std::string> requests = demo.spells();
    requests.push_back(longSpell);
    std::string catalogue;
    for (const std::string& request : requests) {
        catalogue += request + "\n";
    }
    const CommandResult once = demo.Group({"--jobs", "1"}, catalogue);
    ASSERT_EQ(once.exitStatus, 0) << once.err;
    const std::vector<std::string> responses = Lines(once.out);
    ASSERT_EQ(responses.size(), requests.size());

    // Three inputs of demo spells among lines that are not requests: two
    // files (the second without a final line feed) with standard input
    // between them.
    struct Built {
        std::string text;
        std::vector<std::string> responses[2];  // without and with --mode APC
        std::vector<std::string> reported[2];
    };
    const auto build = [&](const std::string& name, int lines, int seed) {
        Built built;
        for (int i = 1; i <= lines; ++i) {
            const int n = i + seed;
            std::string line;
            std::string response[2];
            bool reported[2] = {false, false};
            if (n % 97 == 0) {
                line = "{\"Group\":\"APC\",\"Spell\":";
                response[0] = response[1] = "{}";
                reported[0] = reported[1] = true;
            } else if (n % 131 == 0) {
                line = n % 2 == 0 ? "" : " \t";
                response[0] = response[1] = "{}";
                reported[0] = reported[1] = true;
            } else if (n % 71 == 0) {
                // A bare spell, taken from an admitted-care request.
                const size_t index = bare[static_cast<size_t>(n) % bare.size()];
                line = demo.spells()[index].substr(
                    kApcPrefix.size(), demo.spells()[index].size() - 1 - kApcPrefix.size());
                response[0] = "{}";
                reported[0] = true;
                response[1] = responses[index];
            } else if (i == 1000 && seed == 0) {
                line = longSpell;
                response[0] = response[1] = responses.back();
            } else {
                const size_t index = static_cast<size_t>(n % 60);
                line = demo.spells()[index];
                response[0] = response[1] = responses[index];
            }
            built.text += line + (i < lines || name != "b.jsonl" ? "\n" : "");
            for (int mode = 0; mode < 2; ++mode) {
                built.responses[mode].push_back(response[mode]);
                if (reported[mode]) {
                    built.reported[mode].push_back(
                        (name == "-" ? std::string("<stdin>") : demo.dir().File(name)) + ":" +
                        std::to_string(i));
                }
            }
        }
        return built;
    };
    const Built parts[] = {build("a.jsonl", 3000, 0), build("-", 1000, 7),
                           build("b.jsonl", 1500, 3)};
    const std::string a = demo.dir().Write("a.jsonl", parts[0].text);
    const std::string b = demo.dir().Write("b.jsonl", parts[2].text);

    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode == 0 ? "without --mode" : "with --mode APC");
        std::string expectedOut;
        std::vector<std::string> expectedReported;
        for (const Built& part : parts) {
            for (const std::string& response : part.responses[mode]) {
                expectedOut += response + "\n";
            }
            expectedReported.insert(expectedReported.end(), part.reported[mode].begin(),
                                    part.reported[mode].end());
        }
        const auto run = [&](std::vector<std::string> jobs) {
            jobs.insert(jobs.end(), {"--summary", demo.dir().File("summary.json"), a, "-", b});
            if (mode == 1) {
                jobs.insert(jobs.end(), {"--mode", "APC"});
            }
            CommandResult result = demo.Group(jobs, parts[1].text);
            rapidjson::Document summary;
            summary.Parse(ReadFile(demo.dir().File("summary.json")).c_str());
            EXPECT_TRUE(summary.IsObject());
            if (summary.IsObject()) {
                summary.RemoveMember("elapsedSeconds");
                summary.RemoveMember("spellsPerSecond");
            }
            return std::make_pair(std::move(result), std::move(summary));
        };

        const auto [serial, serialSummary] = run({"--jobs", "1"});
        EXPECT_EQ(serial.exitStatus, 1) << serial.err;
        ASSERT_EQ(serial.out, expectedOut);
        EXPECT_EQ(ReportedLines(serial.err), expectedReported);
        ASSERT_TRUE(serialSummary.IsObject());
        EXPECT_EQ(serialSummary["lines"].GetUint64(), 5500u);
        EXPECT_EQ(serialSummary["notRequests"].GetUint64(), expectedReported.size());
        EXPECT_THAT(serial.err, HasSubstr("korvel: " + std::to_string(expectedReported.size()) +
                                          " of 5500 lines were not requests"));

        const std::vector<std::string> jobOptions[] = {{"--jobs", "2"}, {"-j", "8"}, {}};
        for (const std::vector<std::string>& jobs : jobOptions) {
            SCOPED_TRACE(jobs.empty() ? "default jobs" : jobs[0] + " " + jobs[1]);
            const auto [parallel, parallelSummary] = run(jobs);
            EXPECT_EQ(parallel.exitStatus, serial.exitStatus);
            EXPECT_TRUE(parallel.out == serial.out) << "the responses differ";
            EXPECT_EQ(WithoutElapsed(parallel.err), WithoutElapsed(serial.err));
            EXPECT_TRUE(parallelSummary == serialSummary) << "the summaries differ";
        }
    }
}

// Every count in a summary document times factor.
void Scale(rapidjson::Value& value, uint64_t factor) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            Scale(member.value, factor);
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            Scale(element, factor);
        }
    } else if (value.IsUint64()) {
        value.SetUint64(value.GetUint64() * factor);
    }
}

std::string ToJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

TEST(GroupCommand, AddsUpTheSummariesOfAllBatches) {
    // The demo spells once, in one batch, and a hundred times, in many: each
    // count of the second summary is a hundred times that of the first.
    DemoFixture demo;
    std::string once, hundred;
    for (const std::string& spell : demo.spells()) {
        once += spell + "\n";
    }
    for (int i = 0; i < 100; ++i) {
        hundred += once;
    }
    const auto summaryOf = [&](const char* jobs, const std::string& input) {
        const std::string file = demo.dir().File("summary.json");
        const CommandResult result = demo.Group({"--jobs", jobs, "--summary", file}, input);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        rapidjson::Document summary;
        summary.Parse(ReadFile(file).c_str());
        if (summary.IsObject()) {
            summary.RemoveMember("elapsedSeconds");
            summary.RemoveMember("spellsPerSecond");
        }
        return summary;
    };
    rapidjson::Document expected = summaryOf("1", once);
    ASSERT_TRUE(expected.IsObject());
    ASSERT_GE(expected["errors"].Size(), 10u);
    ASSERT_GE(expected["dominantServiceLines"].Size(), 10u);
    ASSERT_GE(expected["programmesOfCare"].Size(), 5u);
    Scale(expected, 100);
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const rapidjson::Document summary = summaryOf(jobs, hundred);
        EXPECT_TRUE(summary == expected) << ToJson(summary) << "\ninstead of\n" << ToJson(expected);
    }
}

TEST(GroupCommand, TheSummaryListsAtMostTenDominantServiceLines) {
    DemoFixture demo;
    std::string input;
    for (const std::string& spell : demo.spells()) {
        input += spell + "\n";
    }
    const std::string file = demo.dir().File("summary.json");
    const CommandResult result = demo.Group({"--summary", file}, input);
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    // The spells' dominant service lines, a NAC spell's on its episode.
    std::set<std::string> distinct;
    for (const std::string& line : Lines(result.out)) {
        rapidjson::Document response;
        response.Parse(line.c_str());
        ASSERT_TRUE(response.IsObject()) << line;
        const rapidjson::Value* holder = &response;
        if (!response.HasMember("DominantServiceLine") && response.HasMember("Episodes") &&
            !response["Episodes"].Empty()) {
            holder = &response["Episodes"][0];
        }
        if (holder->HasMember("DominantServiceLine") &&
            (*holder)["DominantServiceLine"].GetStringLength() > 0) {
            distinct.insert((*holder)["DominantServiceLine"].GetString());
        }
    }
    ASSERT_GT(distinct.size(), 10u);

    rapidjson::Document summary;
    summary.Parse(ReadFile(file).c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_EQ(summary["dominantServiceLines"].Size(), 10u);

    const std::vector<std::string> lines = Lines(result.err);
    const auto heading =
        std::find(lines.begin(), lines.end(), "  most frequent dominant service lines:");
    ASSERT_NE(heading, lines.end()) << result.err;
    const auto listed =
        std::find_if(heading + 1, lines.end(),
                     [](const std::string& line) { return line.rfind("    ", 0) != 0; }) -
        (heading + 1);
    EXPECT_EQ(listed, 10) << result.err;
}

TEST(GroupCommand, TheSummaryTakesANacSpellsFiguresFromItsFirstEpisode) {
    // Only the first episode of a NAC spell is grouped; the second comes back
    // without a dominant service line or programme of care.
    CliFixture fixture;
    std::string spell = NacSpell("N1");
    spell.insert(spell.size() - 2, ",{\"Id\":\"E2\",\"Diagnosis\":[],\"Procedure\":[]}");
    const std::string file = fixture.dir().File("summary.json");
    const CommandResult result =
        fixture.Group({"--summary", file}, "{\"Group\":\"NAC\",\"Spell\":" + spell + "}\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    rapidjson::Document summary;
    summary.Parse(ReadFile(file).c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_EQ(summary["episodes"].GetUint64(), 2u);
    const auto only = [](const rapidjson::Value& counts) {
        return counts.Size() == 1 ? std::string(counts[0]["code"].GetString()) + " " +
                                        std::to_string(counts[0]["count"].GetUint64())
                                  : std::to_string(counts.Size()) + " entries";
    };
    EXPECT_EQ(only(summary["dominantServiceLines"]), "N1 1");
    EXPECT_EQ(only(summary["programmesOfCare"]), "P1 1");
}

TEST(GroupCommand, ReportsEveryRequestAnsweredWithAnEmptyObject) {
    CliFixture fixture;
    const std::string file = fixture.dir().File("summary.json");
    const CommandResult result =
        fixture.Group({"--plugin", KORVEL_EMPTY_ANSWER_PLUGIN, "--summary", file},
                      ApcRequest("S1") + "\n" + ApcRequest("S2") + "\n");
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, "{}\n{}\n");
    EXPECT_EQ(ReportedLines(result.err), (std::vector<std::string>{"<stdin>:1", "<stdin>:2"}));
    EXPECT_THAT(result.err, HasSubstr("<stdin>:1: the plug-in answered {} to this request\n"));
    EXPECT_THAT(result.err, HasSubstr("requests answered with {}: 2\n"));
    EXPECT_THAT(result.err, HasSubstr("korvel: 2 requests were answered with {}\n"));
    rapidjson::Document summary;
    summary.Parse(ReadFile(file).c_str());
    ASSERT_TRUE(summary.IsObject());
    EXPECT_EQ(summary["spells"].GetUint64(), 2u);
    EXPECT_EQ(summary["unanswered"].GetUint64(), 2u);
    EXPECT_EQ(summary["successes"].GetUint64(), 0u);
}

TEST(GroupCommand, WritesAnEmptyObjectForAnAnswerTooLongToReport) {
    // The stand-in answers the request with the Id "TOO-LONG" as the plug-in
    // answers one whose response passes the largest length it can return.
    CliFixture fixture;
    const std::string input =
        fixture.dir().Write("long.jsonl", ApcRequest("S1") + "\n" + ApcRequest("TOO-LONG") + "\n" +
                                              ApcRequest("S2") + "\n");
    const std::string file = fixture.dir().File("summary.json");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const CommandResult result = fixture.Group(
            {"--plugin", KORVEL_LONG_ANSWER_PLUGIN, "--jobs", jobs, "--summary", file, input});
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_THAT(Lines(result.out), ElementsAre("{\"Short\":true}", "{}", "{\"Short\":true}"));
        EXPECT_THAT(result.err, HasSubstr(input + ":2: the answer is longer than the 2147483647 "
                                                  "bytes the plug-in can report; written as {}\n"));
        EXPECT_THAT(result.err, HasSubstr("korvel: 1 answers were too long for the plug-in to "
                                          "report and were written as {}"));
        rapidjson::Document summary;
        summary.Parse(ReadFile(file).c_str());
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(summary["spells"].GetUint64(), 3u);
        EXPECT_EQ(summary["tooLong"].GetUint64(), 1u);
        EXPECT_EQ(summary["notRequests"].GetUint64(), 0u);
    }
}

TEST(GroupCommand, ShowsThePartDoneAndTheTimeLeftForAFileInput) {
    // The size of a file is known, that of a pipe is not.
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "pipe");
        CliFixture fixture;
        const std::string input = ApcRequest("S1") + "\n" + ApcRequest("S2") + "\n";
        std::vector<std::string> arguments = {
            "group",           "--data", fixture.data().path(),          "--key-file",
            fixture.keyFile(), "-o",     fixture.dir().File("out.jsonl")};
        if (fromFile) {
            arguments.push_back(fixture.dir().Write("spells.jsonl", input));
        }
        KorvelCommand command;
        command.ErrorToTerminal();
        const CommandResult result = command.Run(arguments, fromFile ? std::string() : input);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_THAT(result.err, ContainsRegex("\rkorvel: [12] spells, [0-9]+ spells/s"));
        const bool shown =
            std::regex_search(result.err, std::regex("spells/s, [0-9]+%, [0-9]+ s left\033\\[K"));
        EXPECT_EQ(shown, fromFile) << result.err;
    }
}

TEST(GroupCommand, LeavesNoFileWhenTheOutputCannotBeSynced) {
    CliFixture fixture;
    const std::string plain = fixture.dir().Write("plain.csv", "A,B\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
    };
    const Case cases[] = {
        {"group",
         {"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(), "-o",
          fixture.dir().File("out")},
         ApcRequest("S1") + "\n"},
        {"data encrypt",
         {"data", "encrypt", "--key-file", fixture.keyFile(), plain, fixture.dir().File("out")},
         ""},
    };
    for (const Case& c : cases) {
        for (const bool failing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (failing ? ", failing" : ", working"));
            std::filesystem::remove(fixture.dir().File("out"));
            KorvelCommand command;
            command.Env("LD_PRELOAD", KORVEL_FAILING_SYNC);
            // A sanitizer's runtime would otherwise insist on being loaded first.
            command.Env("ASAN_OPTIONS", "verify_asan_link_order=0");
            if (failing) {
                command.Env("KORVEL_TEST_FAIL_SYNC", "1");
            }
            const CommandResult result = command.Run(c.arguments, c.input);
            std::vector<std::string> entries = fixture.dir().Entries();
            std::sort(entries.begin(), entries.end());
            if (failing) {
                EXPECT_EQ(result.exitStatus, 2) << result.err;
                EXPECT_THAT(result.err, HasSubstr("cannot write " + fixture.dir().File("out")));
                EXPECT_THAT(entries, ElementsAre("key", "plain.csv"));
            } else {
                EXPECT_EQ(result.exitStatus, 0) << result.err;
                EXPECT_THAT(entries, ElementsAre("key", "out", "plain.csv"));
            }
        }
    }
}

// The peak resident memory of a running process in bytes; 0 when unknown.
uint64_t PeakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// A sanitizer build of the command is many times slower and holds memory of
// its own (shadow memory, freed memory in quarantine), so its peak says
// nothing about the batches.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(GroupCommand, StreamsALongInputThroughAPipe) {
    DemoFixture demo;
    std::string spells;
    for (const std::string& spell : demo.spells()) {
        spells += spell + "\n";
    }
    const CommandResult once = demo.Group({"--jobs", "1"}, spells);
    ASSERT_EQ(once.exitStatus, 0) << once.err;
    // 67 MB of requests and 55 MB of responses; a tenth with a sanitizer.
    const int copies = kSanitized ? 500 : 5000;
    std::string expected;
    for (int i = 0; i < copies; ++i) {
        expected += once.out;
    }

    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        KorvelCommand command;
        command.Start(
            {"group", "--data", demo.data(), "--key-file", demo.keyFile(), "--jobs", jobs});
        for (int i = 0; i < copies; ++i) {
            command.Write(spells);
        }
        // With the input still open, every response is out: the run writes
        // as it reads, and what it has grouped when the input pauses.
        EXPECT_TRUE(Eventually([&] { return command.OutputSoFar().size() == expected.size(); }))
            << command.OutputSoFar().size() << " of " << expected.size() << " bytes written";
        // A few batches are in memory at once, never the whole input.
        if (!kSanitized) {
            EXPECT_LT(PeakMemory(command.pid()), spells.size() * copies / 2);
        }
        const CommandResult result = command.Wait();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(result.out == expected) << "the responses differ";
        EXPECT_THAT(result.err, HasSubstr("lines read:        " +
                                          std::to_string(demo.spells().size() * copies) + "\n"));
    }
}

TEST(GroupCommand, AnswersEachLineWhileTheInputPauses) {
    // A host may send a line and wait for its answer before the next.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        CliFixture fixture;
        KorvelCommand command;
        command.Start({"group", "--data", fixture.data().path(), "--key-file", fixture.keyFile(),
                       "--jobs", jobs});
        command.Write("not a request\n");
        EXPECT_TRUE(Eventually([&] { return command.OutputSoFar() == "{}\n"; }));
        EXPECT_TRUE(Eventually([&] { return !command.ErrorSoFar().empty(); }));
        EXPECT_THAT(command.ErrorSoFar(), HasSubstr("<stdin>:1: not valid JSON"));
        command.Write(ApcRequest("S1") + "\n" + NacRequest("N1"));
        const std::string both = "{}\n" + ApcResponse("S1") + "\n";
        EXPECT_TRUE(Eventually([&] { return command.OutputSoFar() == both; }));
        // The last line is only known to be whole at the end of the input.
        command.Write("\n");
        EXPECT_TRUE(
            Eventually([&] { return command.OutputSoFar() == both + NacResponse("N1") + "\n"; }));
        const CommandResult result = command.Wait();
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(result.out, both + NacResponse("N1") + "\n");
    }
}

TEST(GroupCommand, RefusesABadNumberOfJobs) {
    CliFixture fixture;
    for (const char* jobs : {"0", "-1", "abc", "1.5", "4x", "", "1025", "99999999999"}) {
        for (const char* option : {"--jobs", "-j"}) {
            SCOPED_TRACE(std::string(option) + " \"" + jobs + "\"");
            const CommandResult result = fixture.Group({option, jobs}, ApcRequest("S1") + "\n");
            EXPECT_EQ(result.exitStatus, 2);
            EXPECT_THAT(result.err,
                        HasSubstr("--jobs: the number of jobs must be a whole number from 1 to "
                                  "1024, not \"" +
                                  std::string(jobs) + "\""));
            EXPECT_THAT(result.out, IsEmpty());
        }
    }
}

TEST(KorvelCommand, PrintsItsVersion) {
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        const CommandResult result = KorvelCommand().Run({option});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "korvel " KORVEL_VERSION "\n");
    }
}

TEST(SchemaCommand, PrintsThePluginsSchemaDocument) {
    CliFixture fixture;
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(fixture.data().path(), kTestKey));
    const std::string schema = plugin.Schema();

    const std::vector<std::string> arguments = {"schema", "--data", fixture.data().path(),
                                                "--key-file", fixture.keyFile()};
    const CommandResult compact = KorvelCommand().Run(arguments);
    EXPECT_EQ(compact.exitStatus, 0) << compact.err;
    EXPECT_EQ(compact.out, schema + "\n");

    std::vector<std::string> prettyArguments = arguments;
    prettyArguments.push_back("--pretty");
    const CommandResult pretty = KorvelCommand().Run(prettyArguments);
    EXPECT_EQ(pretty.exitStatus, 0) << pretty.err;
    EXPECT_THAT(pretty.out, HasSubstr("\n  \"SchemaHeader\": {"));
    rapidjson::Document a, b;
    a.Parse(schema.c_str());
    b.Parse(pretty.out.c_str());
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace korvel::testing
