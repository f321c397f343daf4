#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/bounded_output.h"

namespace korvel {

// Writes compact JSON into a BoundedOutput byte for byte as RapidJSON's
// Writer does with its default flags: no white space, a comma or a colon
// before each value as its place requires, and texts escaped as that writer
// escapes them (quotation mark and backslash after a backslash, control
// characters as \b, \t, \n, \f, \r or \u00XX, every other byte unchanged).
// RapidJSON's writer puts one byte at a time, each checked against the
// buffer; this one copies each run of bytes that needs no escaping in one
// piece, and a response is mostly such runs.
class CompactWriter {
  public:
    // The deepest nesting of containers this writer holds.
    static constexpr size_t kMaxDepth = 8;

    // A member's name as this writer writes it, escaped and quoted once when
    // it is made: `,"name":"`, the comma that comes before any member but the
    // first, then the colon and the quotation mark that opens a text value.
    // A name known ahead is so written in one piece.
    class PreparedName {
      public:
        explicit PreparedName(std::string_view name);

      private:
        friend class CompactWriter;
        std::string form_;
    };

    explicit CompactWriter(BoundedOutput& output) : output_(&output) {}

    // Writes the next text into another output, from the top level.
    void Reset(BoundedOutput& output) {
        output_ = &output;
        depth_ = 0;
    }

    void StartObject() { Open('{', false); }
    void EndObject() { Close('}'); }
    void StartArray() { Open('[', true); }
    void EndArray() { Close(']'); }

    // A name in an object, with the colon after it.
    void Key(std::string_view name) {
        Prefix();
        Quoted(name);
        output_->Put(':');
    }
    void String(std::string_view text) {
        Prefix();
        Quoted(text);
    }
    // A name and its text value at once, as Key then String write them.
    void Member(std::string_view name, std::string_view text) {
        // Padded to a word, so that a short copy's fixed-size moves stay
        // inside them.
        static constexpr char kOpen[8] = ",\"";
        static constexpr char kJoin[8] = "\":\"";
        const size_t first = MemberPrefix();
        output_->Write(kOpen + first, 2 - first);
        Unquoted(name);
        output_->Write(kJoin, 3);
        Unquoted(text);
        output_->Put('"');
    }
    // The same for a prepared name.
    void Key(const PreparedName& name) {
        const std::string& form = name.form_;
        const size_t first = KeyPrefix();
        output_->Write(form.data() + first, form.size() - 1 - first);
    }
    void Member(const PreparedName& name, std::string_view text) {
        const std::string& form = name.form_;
        const size_t first = MemberPrefix();
        output_->Write(form.data() + first, form.size() - first);
        Unquoted(text);
        output_->Put('"');
    }
    void Bool(bool value) {
        Prefix();
        if (value) {
            output_->Write("true", 4);
        } else {
            output_->Write("false", 5);
        }
    }

  private:
    struct Level {
        uint32_t count = 0;
        bool inArray = false;
    };

    // What comes before a name or a value: a comma between the elements of
    // an array and between the members of an object. The colon between a
    // name and its value is written with the name.
    void Prefix() {
        if (depth_ == 0) {
            return;
        }
        Level& level = levels_[depth_ - 1];
        if (level.count > 0 && (level.inArray || level.count % 2 == 0)) {
            output_->Put(',');
        }
        ++level.count;
    }

    // Counts a name in the object open; 1 for its first member, which has no
    // comma before it, else 0.
    size_t KeyPrefix() {
        assert(depth_ > 0 && !levels_[depth_ - 1].inArray);
        Level& level = levels_[depth_ - 1];
        return level.count++ == 0 ? 1 : 0;
    }

    // Counts a whole member, name and value, of the object open; 1 for its
    // first member, which has no comma before it, else 0.
    size_t MemberPrefix() {
        assert(depth_ > 0 && !levels_[depth_ - 1].inArray);
        Level& level = levels_[depth_ - 1];
        const size_t first = level.count == 0 ? 1 : 0;
        level.count += 2;
        return first;
    }

    void Open(char bracket, bool inArray) {
        Prefix();
        assert(depth_ < kMaxDepth);
        levels_[depth_++] = Level{0, inArray};
        output_->Put(bracket);
    }

    void Close(char bracket) {
        --depth_;
        output_->Put(bracket);
    }

    void Quoted(std::string_view text) {
        output_->Put('"');
        Unquoted(text);
        output_->Put('"');
    }

    // The text escaped, without its quotation marks.
    void Unquoted(std::string_view text) {
        const char* next = text.data();
        const char* const end = next + text.size();
        for (;;) {
            const char* special = FirstSpecialByte(next, end);
            output_->Write(next, static_cast<size_t>(special - next));
            if (special == end) {
                break;
            }
            Escape(static_cast<unsigned char>(*special));
            next = special + 1;
        }
    }

    void Escape(unsigned char c) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char escape = EscapeOf(c);
        if (escape == 'u') {
            const char sequence[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            output_->Write(sequence, sizeof sequence);
        } else {
            const char sequence[2] = {'\\', escape};
            output_->Write(sequence, sizeof sequence);
        }
    }

    // The letter after the backslash that stands for the byte, 'u' for a
    // \u00XX escape, or 0 when the byte is written as it is.
    static constexpr char EscapeOf(unsigned char c) {
        switch (c) {
            case '\b':
                return 'b';
            case '\t':
                return 't';
            case '\n':
                return 'n';
            case '\f':
                return 'f';
            case '\r':
                return 'r';
            case '"':
                return '"';
            case '\\':
                return '\\';
            default:
                return c < 0x20 ? 'u' : 0;
        }
    }

    // The first byte from next on that a JSON text cannot hold as it is (a
    // quotation mark, a backslash or a control character below 0x20), or end.
    // Eight bytes at a time, the last few of a text as one word too.
    static const char* FirstSpecialByte(const char* next, const char* end) {
        while (end - next >= 8) {
            uint64_t word;
            std::memcpy(&word, next, 8);
            if (const uint64_t found = SpecialBytesOf(word)) {
                return next + std::countr_zero(found) / 8;
            }
            next += 8;
        }
        const auto rest = static_cast<size_t>(end - next);
        if (rest == 0) {
            return end;
        }
        // The bytes past the text are zero in the word and would count as
        // special; they lie above the text's own, so masking them off leaves
        // the lowest special byte of the text exact.
        const uint64_t found =
            SpecialBytesOf(ShortWord(next, rest)) & ((uint64_t{1} << (8 * rest)) - 1);
        return found != 0 ? next + std::countr_zero(found) / 8 : end;
    }

    // The top bit of each byte of the word that is special, and possibly of
    // bytes above the lowest special one. The lowest set bit is exact, since
    // the borrows of these tests run only towards higher bytes.
    static uint64_t SpecialBytesOf(uint64_t word) {
        static_assert(std::endian::native == std::endian::little);
        constexpr uint64_t kOnes = 0x0101010101010101;
        constexpr uint64_t kHighs = 0x8080808080808080;
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        return ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~word & kHighs;
    }

    // One to seven bytes as the low bytes of a word, the rest zero: two
    // overlapping loads of four, or the first, middle and last byte.
    static uint64_t ShortWord(const char* bytes, size_t length) {
        if (length >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, bytes, 4);
            std::memcpy(&tail, bytes + length - 4, 4);
            return head | (uint64_t{tail} << (8 * (length - 4)));
        }
        const uint64_t first = static_cast<unsigned char>(bytes[0]);
        const uint64_t middle = static_cast<unsigned char>(bytes[length / 2]);
        const uint64_t last = static_cast<unsigned char>(bytes[length - 1]);
        return first | (middle << (8 * (length / 2))) | (last << (8 * (length - 1)));
    }

    BoundedOutput* output_;
    std::array<Level, kMaxDepth> levels_{};
    size_t depth_ = 0;
};

inline CompactWriter::PreparedName::PreparedName(std::string_view name) {
    // The quoted name, written once to measure it and once into the form.
    const auto write = [name](BoundedOutput& output) { CompactWriter(output).Quoted(name); };
    BoundedOutput measure(nullptr, 0);
    write(measure);
    std::string quoted(measure.Count(), '\0');
    BoundedOutput output(quoted.data(), quoted.size());
    write(output);
    form_ = "," + quoted + ":\"";
}

}  // namespace korvel
