// KORVEL_Explain through the built plug-in: its "Response" is CS_Process's
// answer byte for byte, and the service lines it traces are those the
// engine derives, in the order it appends them, on the demo data and on a
// generated national data set, with and without the rows that did not hold.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "engine/code_to_group_lookup.h"
#include "engine/procedure_hierarchy.h"
#include "engine/service_line_rules.h"
#include "modes/apc_processor.h"
#include "modes/nac_processor.h"
#include "protocol/request_reader.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"
#include "support/demo_data.h"
#include "support/generated_data_set.h"
#include "support/plugin_library.h"

namespace korvel::testing {
namespace {

using ExplainFunction = int32_t (*)(const char*, int32_t, char*, uint64_t);

std::string Explain(ExplainFunction explain, const std::string& request, int32_t options) {
    std::string buffer(4096, '\0');
    for (;;) {
        const int32_t length = explain(request.c_str(), options, buffer.data(), buffer.size());
        if (length <= 0) {
            return {};
        }
        if (static_cast<size_t>(length) <= buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.assign(static_cast<size_t>(length), '\0');
    }
}

// The service lines that the planned walk of the rules derives for each
// episode the mode groups, in the order appended: the engine as CS_Process
// runs it, in this process.
class DerivedLines {
  public:
    explicit DerivedLines(const DataDir& dir) {
        store_.SetDataFileKey(kTestKey);
        ready_ = store_.LoadAll(dir.path()) && apc_.Init(store_) && nac_.Init(store_) &&
                 lookup_.Init(store_) && hierarchy_.Init(store_) &&
                 apcRules_.Init(lookup_, store_, "APC") && nacRules_.Init(lookup_, store_, "NAC");
    }
    bool ready() const { return ready_; }

    // Per episode: the lines derived, or none for an episode not grouped.
    std::vector<std::vector<std::string>> Of(const std::string& request) {
        RequestReader reader;
        SpellRecord spell;
        std::vector<std::vector<std::string>> lines;
        if (!reader.Read(request.c_str(), spell)) {
            return lines;
        }
        const bool apc = reader.Group() == "APC";
        const size_t grouped =
            apc ? spell.episodes.size() : std::min<size_t>(1, spell.episodes.size());
        for (size_t i = 0; i < grouped; ++i) {
            EpisodeRecord& episode = spell.episodes[i];
            const bool valid = apc ? apc_.CheckEpisode(episode) : nac_.CheckEpisode(episode);
            if (!valid) {
                lines.emplace_back();
                continue;
            }
            const std::vector<std::string>* before = episode.FindList("ServiceLine");
            const size_t supplied = before == nullptr ? 0 : before->size();
            hierarchy_.Apply(episode);
            (apc ? apcRules_ : nacRules_).Apply(episode);
            const std::vector<std::string>& after = episode.List("ServiceLine");
            lines.emplace_back(after.begin() + static_cast<std::ptrdiff_t>(supplied), after.end());
        }
        return lines;
    }

  private:
    ReferenceData store_;
    ApcProcessor apc_;
    NacProcessor nac_;
    CodeToGroupLookup lookup_;
    ProcedureHierarchy hierarchy_;
    ServiceLineRules apcRules_;
    ServiceLineRules nacRules_;
    bool ready_ = false;
};

// Checks one request: the trace's response against CS_Process's, and its
// service lines against those derived.
void ExpectTraceMatches(const PluginLibrary& plugin, ExplainFunction explain, DerivedLines& derived,
                        const std::string& request, int32_t options) {
    SCOPED_TRACE(request.substr(0, 120));
    const std::string response = plugin.Process(request.c_str());
    const std::string trace = Explain(explain, request, options);
    const std::string_view prefix = "{\"Response\":";
    ASSERT_EQ(trace.substr(0, prefix.size()), prefix);
    EXPECT_EQ(trace.substr(prefix.size(), response.size()), response);
    EXPECT_EQ(trace.substr(prefix.size() + response.size(), 1), ",");

    rapidjson::Document document;
    document.Parse(trace.data(), trace.size());
    ASSERT_FALSE(document.HasParseError());
    const std::vector<std::vector<std::string>> lines = derived.Of(request);
    const auto& episodes = document["Episodes"];
    ASSERT_TRUE(episodes.IsArray());
    ASSERT_GE(episodes.Size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& episode = episodes[static_cast<rapidjson::SizeType>(i)];
        std::vector<std::string> traced;
        if (episode.HasMember("ServiceLines")) {
            for (const auto& line : episode["ServiceLines"].GetArray()) {
                traced.emplace_back(line["ServiceLine"].GetString());
            }
        }
        EXPECT_EQ(traced, lines[i]) << "episode " << i;
    }
}

TEST(ExplainTest, EveryDemoSpellAnswersAsCsProcessAndTracesTheDerivedLines) {
    const DataDir dir(DemoFiles());
    const PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    const auto explain = reinterpret_cast<ExplainFunction>(plugin.Symbol("KORVEL_Explain"));
    ASSERT_NE(explain, nullptr);
    DerivedLines derived(dir);
    ASSERT_TRUE(derived.ready());
    const std::vector<std::string> requests = DemoRequests();
    ASSERT_EQ(requests.size(), 60u);
    size_t withLines = 0;
    for (const std::string& request : requests) {
        for (const int32_t options : {0, KORVEL_EXPLAIN_ALL}) {
            ExpectTraceMatches(plugin, explain, derived, request, options);
        }
        for (const auto& lines : derived.Of(request)) {
            withLines += lines.empty() ? 0 : 1;
        }
    }
    // The demo spells do reach service lines, so the comparison says something.
    EXPECT_GT(withLines, 30u);
}

TEST(ExplainTest, GeneratedNationalSpellsAnswerAsCsProcess) {
    const GeneratedDataSet data(DataSetShape::National());
    const DataDir dir(data.files());
    const PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    const auto explain = reinterpret_cast<ExplainFunction>(plugin.Symbol("KORVEL_Explain"));
    DerivedLines derived(dir);
    ASSERT_TRUE(derived.ready());
    for (const WorkloadShape& shape :
         {WorkloadShape::NationalApc(), WorkloadShape::NationalNac()}) {
        for (const GeneratedSpell& spell : data.Workload(31, 150, shape)) {
            const std::string request = GeneratedDataSet::SpellRequest(spell);
            ExpectTraceMatches(plugin, explain, derived, request, 0);
            ExpectTraceMatches(plugin, explain, derived, request, KORVEL_EXPLAIN_ALL);
        }
    }
}

struct OddRequest {
    const char* name;
    const char* request;
};

// Requests that do not reach a mode: the trace holds CS_Process's answer and
// no episode work.
TEST(ExplainTest, RequestsThatReachNoModeAreAnsweredAsCsProcessAnswersThem) {
    const DataDir dir(DemoFiles());
    const PluginLibrary plugin;
    ASSERT_TRUE(plugin.Prepare(dir.path(), kTestKey));
    const auto explain = reinterpret_cast<ExplainFunction>(plugin.Symbol("KORVEL_Explain"));
    const OddRequest cases[] = {
        {"NotJson", "not json"},
        {"NoGroup", "{}"},
        {"UnknownMode", R"({"Group":"XYZ","Spell":{"Id":"S","Episodes":[{"Id":"E1"}]}})"},
        {"NacWithoutEpisodes", R"({"Group":"NAC","Spell":{"Id":"S","Episodes":[]}})"},
    };
    for (const OddRequest& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = Explain(explain, c.request, 0);
        const std::string response = plugin.Process(c.request);
        EXPECT_EQ(trace.substr(0, 12 + response.size()), "{\"Response\":" + response);
        rapidjson::Document document;
        document.Parse(trace.data(), trace.size());
        ASSERT_FALSE(document.HasParseError()) << trace;
        for (const auto& episode : document["Episodes"].GetArray()) {
            EXPECT_FALSE(episode["Grouped"].GetBool());
        }
    }
    // A buffer below the minimum is refused, as CS_Process refuses it.
    char small[255];
    EXPECT_EQ(explain("{}", 0, small, sizeof small), 0);
    EXPECT_EQ(explain("{}", 0, nullptr, 4096), 0);
}

}  // namespace
}  // namespace korvel::testing
