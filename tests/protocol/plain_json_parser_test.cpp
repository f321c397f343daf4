// The plain parser against RapidJSON's reader: whatever it accepts,
// RapidJSON accepts with the same events, on generated JSON of every form
// and on texts broken in every way; and it accepts the plain JSON that
// requests are made of.

#include "protocol/plain_json_parser.h"
#include "support/json_event_recorder.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/reader.h>

namespace korvel {
namespace {

using testing::JsonEventRecorder;

constexpr size_t kLimit = 32;

struct Outcome {
    bool accepted = false;
    std::vector<std::string> events;
};

Outcome Plain(const std::string& text, size_t refuseAt = SIZE_MAX) {
    JsonEventRecorder recorder(refuseAt);
    const bool accepted =
        PlainJsonParser<JsonEventRecorder>(text.c_str(), recorder, kLimit).Parse();
    return {accepted, recorder.Events()};
}

Outcome Rapid(const std::string& text) {
    JsonEventRecorder recorder;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    const bool accepted = !reader.Parse(stream, recorder).IsError();
    return {accepted, recorder.Events()};
}

// What the plain parser accepts, RapidJSON accepts, with the same events.
void ExpectSafe(const std::string& text) {
    const Outcome plain = Plain(text);
    if (plain.accepted) {
        const Outcome rapid = Rapid(text);
        ASSERT_TRUE(rapid.accepted) << text;
        ASSERT_EQ(plain.events, rapid.events) << text;
    }
}

// JSON of every form, with white space of every kind between the tokens.
class JsonGenerator {
  public:
    explicit JsonGenerator(uint32_t seed) : random_(seed) {}

    std::string Document() { return Space() + Value(0) + Space(); }

    // The text with one byte deleted, inserted or replaced.
    std::string Broken(std::string text) {
        static constexpr char kBytes[] =
            "{}[]\",:\\/ \t\n\r\f\v0123456789-+.eEtrufalsn\x01\x1f\x7f\x80\xff";
        static const std::string bytes(kBytes, sizeof kBytes - 1);
        const size_t at = Below(text.size() + 1);
        const char byte = bytes[Below(bytes.size())];
        switch (Below(3)) {
            case 0:
                if (at < text.size()) {
                    text.erase(at, 1);
                }
                break;
            case 1:
                text.insert(at, 1, byte);
                break;
            default:
                if (at < text.size()) {
                    text[at] = byte;
                }
                break;
        }
        return text;
    }

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  private:
    std::string Value(int depth) {
        switch (Below(depth > 5 ? 4 : 6)) {
            case 0:
                return Text();
            case 1:
                return Pick({"0", "-0", "7", "-12", "3.25", "-0.5", "10.0", "1e5", "2E-3", "1.5e+2",
                             "123456789012345", "1234567890123456", "12345678901234567",
                             "-123456789012345", "0.123456789012345", "18446744073709551616",
                             "1e400", "-1e-400", "9007199254740993"});
            case 2:
                return Pick({"true", "false", "null"});
            case 3:
                return Text();
            case 4: {
                std::string text = "[" + Space();
                const size_t elements = Below(4);
                for (size_t i = 0; i < elements; ++i) {
                    text += (i > 0 ? "," + Space() : "") + Value(depth + 1) + Space();
                }
                return text + "]";
            }
            default: {
                std::string text = "{" + Space();
                const size_t members = Below(4);
                for (size_t i = 0; i < members; ++i) {
                    text += (i > 0 ? "," + Space() : "") + Text() + Space() + ":" + Space() +
                            Value(depth + 1) + Space();
                }
                return text + "}";
            }
        }
    }

    std::string Text() {
        return '"' +
               Pick({"", "Id", "Diagnosis", "A01", "Episodes", "a b", "caf\xc3\xa9", "\x7f",
                     "\\\"q\\\"", "x\\u0000y", "\\n", "\\\\", "\\/", "\\ud83d\\ude00",
                     "0123456789abcdefXYZ", "tab\\tend"}) +
               '"';
    }

    std::string Space() {
        if (Below(3) != 0) {
            return "";
        }
        return Pick({" ", "\n", "\r\n", "\t", "  "});
    }

    std::string Pick(std::initializer_list<const char*> options) {
        return *(options.begin() + Below(options.size()));
    }

    std::mt19937 random_;
};

TEST(PlainJsonParserTest, AcceptsOnlyWhatRapidJsonReadsAlike) {
    JsonGenerator generator(20261224);
    int accepted = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string text = generator.Document();
        ExpectSafe(text);
        ExpectSafe(generator.Broken(text));
        ExpectSafe(generator.Broken(generator.Broken(text)));
        ExpectSafe(text.substr(0, generator.Below(text.size() + 1)));
        accepted += Plain(text).accepted ? 1 : 0;
    }
    // Plain texts are common among the generated ones, and so are the others.
    EXPECT_GT(accepted, 5000);
    EXPECT_LT(accepted, 25000);
}

TEST(PlainJsonParserTest, ReadsPlainRequestsAndGivesUpOnTheRest) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"request",
         R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"64","Diagnosis":["A01","B02"],"Procedure":[]}]}})",
         true},
        {"white space", " \t{ \"a\" :\r\n[ \"b\" , 1 ] }\n", true},
        {"scalars", R"([0,-0,12,-3.5,0.25,123456789012345,true,false,null])", true},
        {"bytes above 0x7f", "[\"caf\xc3\xa9\xff\"]", true},
        {"sixteen characters", "[1234567890123456]", true},
        {"seventeen characters", "[12345678901234567]", false},
        {"exponent", "[1e5]", false},
        {"escape", R"(["a\nb"])", false},
        {"control character", "[\"a\x01\"]", false},
        {"empty", "", false},
        {"white space only", " \n", false},
        {"unterminated text", R"(["abc)", false},
        {"unclosed", R"({"a":1)", false},
        {"trailing text", R"({} x)", false},
        {"trailing comma", R"([1,])", false},
        {"missing colon", R"({"a" 1})", false},
        {"name not a text", R"({a:1})", false},
        {"leading zero", "[01]", false},
        {"bare minus", "[-]", false},
        {"bare fraction", "[1.]", false},
        {"cut literal", "[tru", false},
        {"nested to the limit", std::string(kLimit, '[') + std::string(kLimit, ']'), true},
        {"nested past the limit", std::string(kLimit + 1, '[') + std::string(kLimit + 1, ']'),
         false},
    };
    for (const Case& c : cases) {
        const Outcome plain = Plain(c.text);
        EXPECT_EQ(plain.accepted, c.accepted) << c.name;
        if (plain.accepted) {
            EXPECT_EQ(plain.events, Rapid(c.text).events) << c.name;
        }
    }
}

TEST(PlainJsonParserTest, GivesUpWhereTheHandlerRefuses) {
    const std::string text = R"({"a":["b",1,{"c":null}],"d":"e"})";
    const size_t events = Rapid(text).events.size();
    ASSERT_TRUE(Plain(text).accepted);
    for (size_t refuseAt = 1; refuseAt <= events; ++refuseAt) {
        const Outcome plain = Plain(text, refuseAt);
        EXPECT_FALSE(plain.accepted) << refuseAt;
        EXPECT_EQ(plain.events.size(), refuseAt) << "no event after the refusal";
    }
}

// Long texts are scanned a block at a time: a byte that ends or breaks a
// text must be found at every offset of a block, and one that does not must
// be passed over wherever it stands.
TEST(PlainJsonParserTest, FindsTheEndOfALongTextAtEveryOffset) {
    struct Case {
        const char* name;
        char byte;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"quotation mark", '"', false},
        {"backslash", '\\', false},
        {"NUL", '\0', false},
        {"control character", '\x01', false},
        {"unit separator", '\x1f', false},
        {"space", ' ', true},
        {"delete", '\x7f', true},
        {"byte above 0x7f", '\x80', true},
        {"byte 0xff", '\xff', true},
    };
    for (const Case& c : cases) {
        for (size_t at = 0; at < 48; ++at) {
            std::string body(48, 'a');
            body[at] = c.byte;
            const std::string text = "[\"" + body + "\",\"" + body + "\"]";
            const Outcome plain = Plain(text);
            EXPECT_EQ(plain.accepted, c.accepted) << c.name << " at " << at;
            if (plain.accepted) {
                EXPECT_EQ(plain.events, Rapid(text).events) << c.name << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace korvel
