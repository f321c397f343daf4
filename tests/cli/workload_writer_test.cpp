// korvel_workload, the benchmarks' workload writer: what it writes is a data
// directory and a requests file that the korvel command groups, the same
// options give the same bytes, and bad options are refused with a message.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli/korvel_command.h"

namespace korvel::testing {
namespace {

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs the writer with the arguments; its output lands in `scratch`.
CommandResult RunWriter(const TempDir& scratch, const std::vector<std::string>& arguments) {
    std::string command = Quoted(KORVEL_WORKLOAD_PATH);
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    const std::string out = scratch.File("writer.out");
    const std::string err = scratch.File("writer.err");
    command += " >" + Quoted(out) + " 2>" + Quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    CommandResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

TEST(WorkloadWriterTest, TheCommandGroupsWhatItWrites) {
    const TempDir scratch;
    for (const char* layout : {"national", "heavy"}) {
        SCOPED_TRACE(layout);
        const std::string dir = scratch.File(layout);
        const CommandResult written =
            RunWriter(scratch, {"--out", dir, "--spells", "60", "--layout", layout});
        ASSERT_EQ(written.exitStatus, 0) << written.err;
        EXPECT_EQ(written.err, "");
        EXPECT_NE(written.out.find("60 APC spells"), std::string::npos) << written.out;
        // It says how to pass the key.
        EXPECT_NE(written.out.find("--key-file " + dir + "/data-file.key"), std::string::npos)
            << written.out;

        const std::string responses = scratch.File(std::string(layout) + ".jsonl");
        const CommandResult grouped =
            KorvelCommand().Run({"group", "--data", dir, "--key-file", dir + "/data-file.key", "-q",
                                 "-o", responses, dir + "/requests.jsonl"});
        ASSERT_EQ(grouped.exitStatus, 0) << grouped.err;
        const std::vector<std::string> lines = Lines(ReadFile(responses));
        ASSERT_EQ(lines.size(), 60u);
        size_t withEpisodes = 0;
        for (const std::string& line : lines) {
            rapidjson::Document response;
            response.Parse(line.c_str());
            ASSERT_FALSE(response.HasParseError()) << line;
            ASSERT_TRUE(response.IsObject()) << line;
            const auto episodes = response.FindMember("Episodes");
            if (episodes != response.MemberEnd() && episodes->value.IsArray() &&
                !episodes->value.Empty()) {
                ++withEpisodes;
            }
        }
        EXPECT_EQ(withEpisodes, 60u);
    }
}

TEST(WorkloadWriterTest, TheSameOptionsGiveTheSameBytes) {
    const TempDir scratch;
    const std::vector<std::string> options = {"--spells", "30", "--mode", "NAC", "--seed", "9"};
    std::vector<std::string> first = {"--out", scratch.File("a")};
    std::vector<std::string> second = {"--out", scratch.File("b")};
    std::vector<std::string> reseeded = {"--out", scratch.File("c"), "--data-seed", "5"};
    for (auto* arguments : {&first, &second, &reseeded}) {
        arguments->insert(arguments->end(), options.begin(), options.end());
        ASSERT_EQ(RunWriter(scratch, *arguments).exitStatus, 0);
    }
    for (const char* file : {"requests.jsonl", "Lists.csv.enc", "RuleDefs.csv.enc",
                             "TriggerAndRulesToHrg.csv.enc", "data-file.key"}) {
        SCOPED_TRACE(file);
        const std::string a = ReadFile(scratch.File("a") + "/" + file);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, ReadFile(scratch.File("b") + "/" + file));
    }
    EXPECT_NE(ReadFile(scratch.File("a") + "/Lists.csv.enc"),
              ReadFile(scratch.File("c") + "/Lists.csv.enc"));
    EXPECT_NE(ReadFile(scratch.File("a") + "/requests.jsonl").find("\"Group\":\"NAC\""),
              std::string::npos);
}

TEST(WorkloadWriterTest, BadOptionsAreRefusedWithAMessage) {
    const TempDir scratch;
    const std::string file = scratch.Write("plain", "x");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--spells", "5"}, 2, "--out"},
        {{"--out", scratch.File("d")}, 2, "--spells"},
        {{"--out", scratch.File("d"), "--spells", "0"}, 2, "--spells"},
        {{"--out", scratch.File("d"), "--spells", "x"}, 2, "--spells"},
        {{"--out", scratch.File("d"), "--spells", "5", "--layout", "regional"}, 2, "--layout"},
        {{"--out", scratch.File("d"), "--spells", "5", "--mode", "XYZ"}, 2, "--mode"},
        {{"--out", file, "--spells", "5"}, 1, "is not a directory"},
    };
    for (const Case& c : cases) {
        const CommandResult result = RunWriter(scratch, c.arguments);
        EXPECT_EQ(result.exitStatus, c.status) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    const CommandResult help = RunWriter(scratch, {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--layout"), std::string::npos);
}

}  // namespace
}  // namespace korvel::testing
