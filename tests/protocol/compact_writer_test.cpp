// The compact writer against RapidJSON's Writer over the same output: every
// byte as a text, generated texts biased towards the bytes that need
// escaping, nested containers, and outputs too small for the text.

#include "protocol/compact_writer.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/writer.h>

#include "protocol/bounded_output.h"

namespace korvel {
namespace {

// One step of a document, as both writers are told it.
struct Step {
    enum Kind { StartObject, EndObject, StartArray, EndArray, Key, String, Bool } kind;
    std::string text;
    bool value = false;
};

struct Written {
    std::string bytes;   // what the buffer holds
    uint64_t count = 0;  // the full length
    bool operator==(const Written&) const = default;
};

template <typename Writer>
void Replay(Writer& writer, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::StartObject:
                writer.StartObject();
                break;
            case Step::EndObject:
                writer.EndObject();
                break;
            case Step::StartArray:
                writer.StartArray();
                break;
            case Step::EndArray:
                writer.EndArray();
                break;
            case Step::Key:
                if constexpr (std::is_same_v<Writer, CompactWriter>) {
                    writer.Key(step.text);
                } else {
                    writer.Key(step.text.c_str(),
                               static_cast<rapidjson::SizeType>(step.text.size()));
                }
                break;
            case Step::String:
                if constexpr (std::is_same_v<Writer, CompactWriter>) {
                    writer.String(step.text);
                } else {
                    writer.String(step.text.c_str(),
                                  static_cast<rapidjson::SizeType>(step.text.size()));
                }
                break;
            case Step::Bool:
                writer.Bool(step.value);
                break;
        }
    }
}

// Bytes after the capacity that must stay as they were.
constexpr size_t kGuard = 32;

template <typename Writer>
Written WriteWith(const std::vector<Step>& steps, size_t capacity) {
    std::string buffer(capacity + kGuard, '#');
    BoundedOutput output(buffer.data(), capacity);
    Writer writer(output);
    Replay(writer, steps);
    EXPECT_EQ(buffer.substr(capacity), std::string(kGuard, '#')) << "written past the capacity";
    buffer.resize(std::min<uint64_t>(output.Count(), capacity));
    return {buffer, output.Count()};
}

Written WriteCompact(const std::vector<Step>& steps, size_t capacity) {
    return WriteWith<CompactWriter>(steps, capacity);
}

Written WriteRapid(const std::vector<Step>& steps, size_t capacity) {
    return WriteWith<rapidjson::Writer<BoundedOutput>>(steps, capacity);
}

// An object of texts under names, inside an array, as a response nests them.
std::vector<Step> Document(const std::vector<std::string>& texts) {
    std::vector<Step> steps = {{Step::StartObject, "", false},
                               {Step::Key, "Episodes", false},
                               {Step::StartArray, "", false}};
    for (size_t i = 0; i < texts.size(); ++i) {
        steps.push_back({Step::StartObject, "", false});
        steps.push_back({Step::Key, texts[i], false});
        steps.push_back({Step::String, texts[i], false});
        steps.push_back({Step::Key, "Success", false});
        steps.push_back({Step::Bool, "", i % 2 == 0});
        steps.push_back({Step::Key, "List", false});
        steps.push_back({Step::StartArray, "", false});
        for (size_t j = 0; j <= i % 3; ++j) {
            steps.push_back({Step::String, texts[(i + j) % texts.size()], false});
        }
        steps.push_back({Step::EndArray, "", false});
        steps.push_back({Step::Key, "Empty", false});
        steps.push_back({Step::StartArray, "", false});
        steps.push_back({Step::EndArray, "", false});
        steps.push_back({Step::EndObject, "", false});
    }
    steps.push_back({Step::EndArray, "", false});
    steps.push_back({Step::EndObject, "", false});
    return steps;
}

TEST(CompactWriterTest, WritesEveryByteAsRapidJsonDoes) {
    std::vector<std::string> texts;
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        texts.push_back(std::string(1, c));
        // The byte at every place of a word and past it.
        for (size_t at : {0, 3, 7, 8, 13, 16}) {
            std::string text(17, 'a');
            text[at] = c;
            texts.push_back(text);
        }
    }
    const std::vector<Step> steps = Document(texts);
    const Written rapid = WriteRapid(steps, 1 << 20);
    ASSERT_LT(rapid.count, uint64_t{1} << 20);
    EXPECT_EQ(WriteCompact(steps, 1 << 20), rapid);
}

// Twelve texts of up to maxLength bytes, a quarter of them bytes that need
// escaping or are otherwise special (NUL included), the rest letters.
std::vector<std::string> RandomTexts(std::mt19937& random, size_t maxLength) {
    const std::string special =
        std::string("\"\\\b\t\n\f\r\x01\x1f\x7f\x80\xff/ ", 14) + std::string(1, '\0');
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        std::string text;
        const size_t length = random() % (maxLength + 1);
        for (size_t j = 0; j < length; ++j) {
            text += random() % 4 == 0 ? special[random() % special.size()]
                                      : static_cast<char>('A' + random() % 26);
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(CompactWriterTest, WritesGeneratedTextsAsRapidJsonDoes) {
    std::mt19937 random(20261224);
    for (int round = 0; round < 200; ++round) {
        const std::vector<std::string> texts = RandomTexts(random, 40);
        const std::vector<Step> steps = Document(texts);
        const Written whole = WriteRapid(steps, 1 << 16);
        ASSERT_EQ(WriteCompact(steps, 1 << 16), whole) << "round " << round;
        // Cut anywhere, including inside a text and inside an escape.
        const size_t cut = random() % whole.count;
        ASSERT_EQ(WriteCompact(steps, cut), WriteRapid(steps, cut)) << "round " << round;
    }
}

TEST(CompactWriterTest, WritesAMemberAsANameThenAText) {
    std::mt19937 random(20270103);
    // Name and text one after the other, the two at once, and the same with
    // the names prepared.
    enum class Way { Apart, Member, Prepared };
    for (int round = 0; round < 200; ++round) {
        const std::vector<std::string> texts = RandomTexts(random, 20);
        const auto write = [&texts](size_t capacity, Way way) {
            std::string buffer(capacity + kGuard, '#');
            BoundedOutput output(buffer.data(), capacity);
            CompactWriter writer(output);
            writer.StartObject();
            for (size_t i = 0; i + 1 < texts.size(); i += 2) {
                const CompactWriter::PreparedName name(texts[i]);
                const CompactWriter::PreparedName other(texts[i + 1]);
                switch (way) {
                    case Way::Apart:
                        writer.Key(texts[i]);
                        writer.String(texts[i + 1]);
                        break;
                    case Way::Member:
                        writer.Member(texts[i], texts[i + 1]);
                        break;
                    case Way::Prepared:
                        writer.Member(name, texts[i + 1]);
                        break;
                }
                if (i % 4 == 0) {
                    if (way == Way::Prepared) {
                        writer.Key(other);
                    } else {
                        writer.Key(texts[i + 1]);
                    }
                    writer.StartArray();
                    writer.Bool(true);
                    writer.EndArray();
                }
            }
            writer.EndObject();
            return Written{buffer, output.Count()};
        };
        const Written whole = write(1 << 12, Way::Apart);
        const size_t cut = random() % whole.count;
        for (Way way : {Way::Member, Way::Prepared}) {
            ASSERT_EQ(write(1 << 12, way), whole) << "round " << round;
            ASSERT_EQ(write(cut, way), write(cut, Way::Apart)) << "round " << round;
        }
    }
}

TEST(CompactWriterTest, WritesAPreparedNameFirstInAnObject) {
    char bytes[64];
    BoundedOutput output(bytes, sizeof bytes);
    CompactWriter writer(output);
    const CompactWriter::PreparedName a("a\"b");
    const CompactWriter::PreparedName c("c");
    writer.StartObject();
    writer.Key(a);
    writer.StartObject();
    writer.Member(c, "d");
    writer.Member(a, "e");
    writer.EndObject();
    writer.Key(c);
    writer.Bool(false);
    writer.EndObject();
    EXPECT_EQ(std::string(bytes, output.Count()), R"({"a\"b":{"c":"d","a\"b":"e"},"c":false})");
}

TEST(CompactWriterTest, ResetStartsAtTheTopLevelOfAnotherOutput) {
    char first[64];
    char second[64];
    BoundedOutput one(first, sizeof first);
    CompactWriter writer(one);
    writer.StartObject();
    writer.Key("a");
    writer.StartArray();
    writer.String("x");
    BoundedOutput two(second, sizeof second);
    writer.Reset(two);
    writer.StartObject();
    writer.Key("b");
    writer.Bool(false);
    writer.EndObject();
    EXPECT_EQ(std::string(second, two.Count()), R"({"b":false})");
}

}  // namespace
}  // namespace korvel
