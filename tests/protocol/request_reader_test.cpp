// The streaming request reader against a reference that reads the same text
// through a whole document, on generated requests of every shape: members of
// the wrong type, repeated members, NUL characters in names and texts,
// nested containers where texts are expected, and broken syntax.

#include "protocol/request_reader.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace korvel {
namespace {

// A record as plain ordered maps, so that two readings compare whole.
struct PlainRecord {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    bool operator==(const PlainRecord&) const = default;
};

struct Reading {
    bool read = false;
    std::string group;
    std::vector<std::string> spellItems;
    std::vector<std::string> episodeItems;
    PlainRecord spell;
    std::vector<PlainRecord> episodes;
    bool operator==(const Reading&) const = default;
};

std::string_view TextOf(const rapidjson::Value& value) {
    const char* text = value.GetString();
    const size_t length = value.GetStringLength();
    const void* nul = std::memchr(text, '\0', length);
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length};
}

void ReadField(std::string_view name, const rapidjson::Value& value, PlainRecord& record) {
    if (value.IsString()) {
        record.values[std::string(name)] = TextOf(value);
    } else if (value.IsArray()) {
        std::vector<std::string>& list = record.lists[std::string(name)];
        for (const auto& element : value.GetArray()) {
            if (element.IsString()) {
                list.emplace_back(TextOf(element));
            }
        }
    }
}

const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() ? &it->value : nullptr;
}

void ReadNames(const rapidjson::Value& document, const char* key, std::vector<std::string>& names) {
    const rapidjson::Value* member = FindMember(document, key);
    if (member == nullptr || !member->IsArray()) {
        return;
    }
    for (const auto& element : member->GetArray()) {
        if (element.IsString()) {
            names.emplace_back(TextOf(element));
        }
    }
}

// The reference: parse the whole document, check its shape, then read it.
Reading ReadWithDocument(const std::string& text) {
    Reading reading;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (document.HasParseError() || !document.IsObject()) {
        return reading;
    }
    const rapidjson::Value* group = FindMember(document, "Group");
    const rapidjson::Value* spell = FindMember(document, "Spell");
    if (group == nullptr || !group->IsString() || spell == nullptr || !spell->IsObject()) {
        return reading;
    }
    for (const auto& member : spell->GetObject()) {
        if (!TextOf(member.name).starts_with("Episodes")) {
            continue;
        }
        if (!member.value.IsArray()) {
            return reading;
        }
        for (const auto& element : member.value.GetArray()) {
            if (!element.IsObject()) {
                return reading;
            }
        }
    }
    reading.read = true;
    reading.group = TextOf(*group);
    for (const auto& member : spell->GetObject()) {
        const std::string_view name = TextOf(member.name);
        if (name.starts_with("Episodes")) {
            for (const auto& element : member.value.GetArray()) {
                PlainRecord& episode = reading.episodes.emplace_back();
                for (const auto& field : element.GetObject()) {
                    ReadField(TextOf(field.name), field.value, episode);
                }
            }
        } else {
            ReadField(name, member.value, reading.spell);
        }
    }
    ReadNames(document, "ExtraSpellItems", reading.spellItems);
    ReadNames(document, "ExtraEpisodeItems", reading.episodeItems);
    return reading;
}

PlainRecord PlainOf(const FieldRecord& record) {
    PlainRecord plain;
    for (const auto& [name, value] : record.values) {
        plain.values[name] = value;
    }
    for (const auto& [name, list] : record.lists) {
        plain.lists[name] = list;
    }
    return plain;
}

// What a read that keeps only the outline gives: the spell's "Id" and its
// episodes without their fields, and no extra items.
Reading OutlineOf(Reading reading) {
    reading.spellItems.clear();
    reading.episodeItems.clear();
    PlainRecord spell;
    if (const auto id = reading.spell.values.find("Id"); id != reading.spell.values.end()) {
        spell.values.insert(*id);
    }
    reading.spell = spell;
    for (PlainRecord& episode : reading.episodes) {
        episode = {};
    }
    return reading;
}

Reading ReadStreaming(RequestReader& reader, SpellRecord& spell, const std::string& text,
                      RequestReader::Keep keep = RequestReader::Keep::Fields) {
    Reading reading;
    spell.Clear();
    reading.read = reader.Read(text.c_str(), spell, keep);
    if (!reading.read) {
        return reading;
    }
    reading.group = reader.Group();
    reading.spellItems = reader.ExtraSpellItems();
    reading.episodeItems = reader.ExtraEpisodeItems();
    reading.spell = PlainOf(spell);
    for (const EpisodeRecord& episode : spell.episodes) {
        reading.episodes.push_back(PlainOf(episode));
    }
    return reading;
}

// Generated request texts, biased towards the names and shapes the reader
// treats specially.
class RequestGenerator {
  public:
    explicit RequestGenerator(uint32_t seed) : random_(seed) {}

    std::string Request() {
        std::string text = Chance(0.05) ? Value(0) : TopLevel();
        if (Chance(0.05)) {
            text.resize(Below(text.size() + 1));  // cut short
        } else if (Chance(0.03)) {
            text += Pick({"}", "]", ",", " x", " {}"});
        }
        return text;
    }

  private:
    std::string TopLevel() {
        std::string text = "{";
        const int members = static_cast<int>(Below(6));
        for (int i = 0; i < members; ++i) {
            if (i > 0) {
                text += ',';
            }
            const std::string name =
                Pick({"Group", "Group", "Spell", "Spell", "ExtraSpellItems", "ExtraEpisodeItems",
                      "Group\\u0000", "Spell\\u0000x", "MaxErrors", "spell", "Other"});
            text += '"' + name + "\":";
            if (name.starts_with("Group")) {
                text += Chance(0.8) ? Text() : Value(1);
            } else if (name.starts_with("Spell")) {
                text += Chance(0.85) ? SpellObject() : Value(1);
            } else if (name.starts_with("Extra")) {
                text += Chance(0.8) ? TextArray(1) : Value(1);
            } else {
                text += Value(1);
            }
        }
        return text + "}";
    }

    std::string SpellObject() {
        std::string text = "{";
        const int members = static_cast<int>(Below(5));
        for (int i = 0; i < members; ++i) {
            if (i > 0) {
                text += ',';
            }
            const std::string name = Pick({"Episodes", "Episodes", "EpisodesOld", "Episodes\\u0000",
                                           "Episode", "Id", "Age", "Diagnosis", "x\\u0000y"});
            text += '"' + name + "\":";
            if (name.starts_with("Episodes") && Chance(0.9)) {
                text += EpisodesArray();
            } else {
                text += FieldValue(2);
            }
        }
        return text + "}";
    }

    std::string EpisodesArray() {
        std::string text = "[";
        const int episodes = static_cast<int>(Below(4));
        for (int i = 0; i < episodes; ++i) {
            if (i > 0) {
                text += ',';
            }
            text += Chance(0.95) ? Episode() : Value(3);
        }
        return text + "]";
    }

    std::string Episode() {
        std::string text = "{";
        const int members = static_cast<int>(Below(6));
        for (int i = 0; i < members; ++i) {
            if (i > 0) {
                text += ',';
            }
            text += '"' +
                    Pick({"Id", "Diagnosis", "Procedure", "Age", "Episodes", "Sex", "a\\u0000b"}) +
                    "\":";
            text += FieldValue(4);
        }
        return text + "}";
    }

    std::string FieldValue(int depth) {
        const double roll = Uniform();
        if (roll < 0.45) {
            return Text();
        }
        if (roll < 0.8) {
            return TextArray(depth);
        }
        return Value(depth);
    }

    std::string TextArray(int depth) {
        std::string text = "[";
        const int elements = static_cast<int>(Below(4));
        for (int i = 0; i < elements; ++i) {
            if (i > 0) {
                text += ',';
            }
            text += Chance(0.75) ? Text() : Value(depth + 1);
        }
        return text + "]";
    }

    // Any value, nested a little.
    std::string Value(int depth) {
        switch (Below(depth > 6 ? 5 : 7)) {
            case 0:
                return Text();
            case 1:
                return Pick({"0", "-12", "3.5e2", "18446744073709551616"});
            case 2:
                return Pick({"true", "false"});
            case 3:
                return "null";
            case 4:
                return "\"\"";
            case 5:
                return "[" + Value(depth + 1) + "," + Value(depth + 1) + "]";
            default:
                return "{\"Group\":" + Value(depth + 1) + ",\"k\":" + Value(depth + 1) + "}";
        }
    }

    std::string Text() {
        return '"' + Pick({"APC", "NAC", "A01", "", "x\\u0000y", "\\\"q\\\"", "caf\\u00e9"}) + '"';
    }

    std::string Pick(std::initializer_list<const char*> options) {
        return *(options.begin() + Below(options.size()));
    }
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }
    bool Chance(double p) { return Uniform() < p; }

    std::mt19937 random_;
};

TEST(RequestReaderTest, ReadsAsTheWholeDocumentWould) {
    RequestGenerator generator(20261224);
    RequestReader reader;
    SpellRecord spell;
    int read = 0;
    for (int i = 0; i < 40000; ++i) {
        const std::string text = generator.Request();
        const Reading expected = ReadWithDocument(text);
        ASSERT_EQ(ReadStreaming(reader, spell, text), expected) << text;
        ASSERT_EQ(ReadStreaming(reader, spell, text, RequestReader::Keep::Outline),
                  OutlineOf(expected))
            << text;
        read += expected.read ? 1 : 0;
    }
    // The generated requests exercise both outcomes.
    EXPECT_GT(read, 2000);
    EXPECT_LT(read, 36000);
}

struct ShapeCase {
    const char* name;
    const char* text;
    bool read;
};

class RequestShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RequestShapeTest, AcceptsOnlyRequests) {
    RequestReader reader;
    SpellRecord spell;
    const std::string text = GetParam().text;
    EXPECT_EQ(ReadStreaming(reader, spell, text), ReadWithDocument(text));
    EXPECT_EQ(ReadStreaming(reader, spell, text).read, GetParam().read);
    EXPECT_EQ(ReadStreaming(reader, spell, text, RequestReader::Keep::Outline),
              OutlineOf(ReadWithDocument(text)));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RequestShapeTest,
    ::testing::Values(
        ShapeCase{"Minimal", R"({"Group":"APC","Spell":{}})", true},
        ShapeCase{"FirstGroupCounts", R"({"Group":1,"Group":"APC","Spell":{}})", false},
        ShapeCase{"LaterGroupIgnored", R"({"Group":"APC","Group":1,"Spell":{}})", true},
        ShapeCase{"FirstSpellCounts", R"({"Group":"APC","Spell":[],"Spell":{}})", false},
        ShapeCase{"LaterSpellIgnored", R"({"Spell":{"Id":"1"},"Spell":{"Episodes":1},"Group":"A"})",
                  true},
        ShapeCase{"GroupNameWithNulIsAnotherName", R"({"Group\u0000":"APC","Spell":{}})", false},
        ShapeCase{"EpisodesMustBeAnArray", R"({"Group":"APC","Spell":{"EpisodesX":{}}})", false},
        ShapeCase{"EpisodesOfObjectsOnly", R"({"Group":"APC","Spell":{"Episodes":[{},1]}})", false},
        ShapeCase{"EpisodesNameCutAtNul", R"({"Group":"A","Spell":{"Episodes\u0000":"x"}})", false},
        ShapeCase{"TrailingText", R"({"Group":"APC","Spell":{}} x)", false},
        ShapeCase{"NotAnObject", R"(["Group","Spell"])", false},
        ShapeCase{
            "DeeplyNestedSkipped",
            R"({"Group":"APC","Spell":{"Episodes":[{"D":[[[[["x"]]]],"A"]}]},"X":[[[[{}]]]]})",
            true}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// Requests nested to every depth around where the reader changes its way of
// parsing, with the nesting before, inside and after what it reads, read
// exactly as a whole document would read them, by a reader reused throughout.
TEST(RequestReaderTest, ReadsAlikeAtEveryNesting) {
    RequestReader reader;
    SpellRecord spell;
    for (size_t depth = 1; depth <= 80; ++depth) {
        const std::string nested =
            std::string(depth, '[') + R"({"A":"1"})" + std::string(depth, ']');
        const std::string texts[] = {
            R"({"X":)" + nested +
                R"(,"Group":"APC","ExtraSpellItems":["S"],"Spell":{"Episodes":[{"D":["1"]}]}})",
            R"({"Group":"APC","ExtraEpisodeItems":["E"],"Spell":{"Episodes":[{"D":["1"],"F":)" +
                nested + R"(,"G":"2"}]}})",
            R"({"Group":"NAC","Spell":{"Id":"7","Episodes":[{"D":["1","2"]}]},"X":)" + nested + "}",
            R"({"Group":"NAC","Spell":{"Episodes":[{"D":["1"]}]},"X":)" + nested,
        };
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            EXPECT_EQ(ReadStreaming(reader, spell, text), ReadWithDocument(text));
        }
    }
}

TEST(RequestReaderTest, ReuseStartsAfresh) {
    RequestReader reader;
    SpellRecord spell;
    ReadStreaming(reader, spell,
                  R"({"Group":"APC","ExtraSpellItems":["A"],"Spell":{"Episodes":[{"D":["1"]}]}})");
    const Reading second =
        ReadStreaming(reader, spell, R"({"Group":"NAC","Spell":{"Episodes":[{}]}})");
    EXPECT_EQ(second, ReadWithDocument(R"({"Group":"NAC","Spell":{"Episodes":[{}]}})"));
}

}  // namespace
}  // namespace korvel
