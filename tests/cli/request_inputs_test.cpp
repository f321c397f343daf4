// The inputs of korvel group read one request at a time, as the commands
// that take the same inputs read them.
#include "cli/request_inputs.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "cli/exit_status.h"

namespace korvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Seen {
    std::string where;  // FILE:LINE
    std::string request;
    std::string problem;
    std::vector<std::string> reported;
};

std::vector<Seen> ReadAll(const cli::RequestSettings& settings) {
    cli::RequestInputs inputs(settings);
    std::vector<Seen> seen;
    cli::SourcedRequest request;
    while (inputs.Next(request)) {
        seen.push_back({request.file + ":" + std::to_string(request.line), request.request.request,
                        request.request.problem, request.reported});
    }
    return seen;
}

TEST(RequestInputs, GivesEachRequestOfEveryInputWithItsFileAndLine) {
    TempDir dir;
    const std::string jsonl = dir.Write(
        "spells.jsonl", "{\"Id\":\"B1\",\"Episodes\":[]}\nnot json\n\n{\"Group\":\"NAC\"}");
    const std::string extract =
        dir.Write("extract.csv",
                  "SpellId,Group,Diagnosis_1\nS1,APC,i21.0\nS2,APC,A01\nS1,NAC,x\n"
                  "S1,APC,y\n");
    cli::RequestSettings settings;
    settings.inputs = {jsonl, extract};
    settings.mode = "APC";
    settings.extraEpisodeItems = {"DGVP"};
    settings.normaliseCodes = true;
    const std::vector<Seen> seen = ReadAll(settings);
    ASSERT_EQ(seen.size(), 7u);

    EXPECT_EQ(seen[0].where, jsonl + ":1");
    EXPECT_EQ(seen[0].request,
              "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"B1\",\"Episodes\":[]},\"ExtraEpisodeItems\":"
              "[\"DGVP\"]}");
    EXPECT_THAT(seen[0].problem, IsEmpty());
    EXPECT_EQ(seen[1].where, jsonl + ":2");
    EXPECT_THAT(seen[1].problem, HasSubstr("not valid JSON"));
    EXPECT_EQ(seen[2].where, jsonl + ":3");
    EXPECT_EQ(seen[3].where, jsonl + ":4");

    EXPECT_EQ(seen[4].where, extract + ":2");
    EXPECT_EQ(seen[4].request,
              "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"S1\",\"Episodes\":[{\"Id\":\"1\","
              "\"Diagnosis\":[\"I210\"]}]},\"ExtraEpisodeItems\":[\"DGVP\"]}");
    EXPECT_EQ(seen[5].where, extract + ":3");
    EXPECT_EQ(seen[6].where, extract + ":4");
    EXPECT_THAT(seen[6].problem,
                HasSubstr("disagree on Group: \"NAC\" on line 4, \"APC\" on line 5"));
    ASSERT_EQ(seen[6].reported.size(), 1u);
    EXPECT_THAT(seen[6].reported[0], HasSubstr("the rows of spell \"S1\" come back"));
}

TEST(RequestInputs, RefusesWhatItCannotRead) {
    TempDir dir;
    cli::RequestSettings settings;
    settings.inputs = {dir.File("missing.jsonl")};
    EXPECT_THROW(cli::RequestInputs{settings}, cli::SetupError);
    settings.inputs = {dir.Write("no-id.csv", "Id,Group\n1,APC\n")};
    cli::RequestInputs inputs(settings);
    cli::SourcedRequest request;
    EXPECT_THROW(inputs.Next(request), cli::SetupError);
}

}  // namespace
}  // namespace korvel::testing
