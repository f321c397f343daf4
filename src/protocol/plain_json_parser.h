#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <rapidjson/rapidjson.h>

namespace korvel {

// Parses JSON as it is commonly written, and gives up on the rest: texts
// without escapes, numbers without an exponent and of at most sixteen
// characters, containers nested no deeper than a limit. What it accepts,
// RapidJSON's reader accepts too, with the same events in the same order, so
// a caller that hands every text this parser gives up on to RapidJSON reads
// each text as RapidJSON alone would. It gives up on every error as well,
// leaving RapidJSON to decide it, and where the handler refuses an event.
//
// Its gain is in the texts: they are passed to the handler where they stand
// in the input instead of being copied out first. The handler's events are
// RapidJSON's (StartObject, Key, String, EndObject, StartArray, EndArray)
// plus Scalar() for every number, true, false and null, whose values it
// does not read; the texts it is given stay valid as long as the input does.
template <typename Handler>
class PlainJsonParser {
  public:
    PlainJsonParser(const char* text, Handler& handler, size_t nestingLimit)
        : next_(text), end_(text + std::strlen(text)), handler_(handler), limit_(nestingLimit) {}

    // Whether the whole text is one such value, every event of which the
    // handler accepted.
    bool Parse() {
        SkipSpace();
        if (!Value(0)) {
            return false;
        }
        SkipSpace();
        return *next_ == '\0';
    }

  private:
    // Most values are texts: those are read without the call for a value.
    bool Item(size_t depth) {
        if (*next_ == '"') {
            return String();
        }
        return Value(depth);
    }

    bool String() {
        const char* text = nullptr;
        size_t length = 0;
        return Text(text, length) &&
               handler_.String(text, static_cast<rapidjson::SizeType>(length), false);
    }

    bool Value(size_t depth) {
        switch (*next_) {
            case '"':
                return String();
            case '{':
                return Object(depth + 1);
            case '[':
                return Array(depth + 1);
            case 't':
                return Word("true") && handler_.Scalar();
            case 'f':
                return Word("false") && handler_.Scalar();
            case 'n':
                return Word("null") && handler_.Scalar();
            default:
                return Number() && handler_.Scalar();
        }
    }

    bool Object(size_t depth) {
        if (depth > limit_ || !handler_.StartObject()) {
            return false;
        }
        if (Empty('}')) {
            return handler_.EndObject(0);
        }
        for (rapidjson::SizeType members = 1;; ++members) {
            const char* name = nullptr;
            size_t length = 0;
            if (*next_ != '"' || !Text(name, length) ||
                !handler_.Key(name, static_cast<rapidjson::SizeType>(length), false)) {
                return false;
            }
            SkipSpace();
            if (*next_ != ':') {
                return false;
            }
            ++next_;
            SkipSpace();
            if (!Item(depth)) {
                return false;
            }
            switch (Separator('}')) {
                case After::Next:
                    break;
                case After::Closed:
                    return handler_.EndObject(members);
                case After::Wrong:
                    return false;
            }
        }
    }

    bool Array(size_t depth) {
        if (depth > limit_ || !handler_.StartArray()) {
            return false;
        }
        if (Empty(']')) {
            return handler_.EndArray(0);
        }
        for (rapidjson::SizeType elements = 1;; ++elements) {
            if (!Item(depth)) {
                return false;
            }
            switch (Separator(']')) {
                case After::Next:
                    break;
                case After::Closed:
                    return handler_.EndArray(elements);
                case After::Wrong:
                    return false;
            }
        }
    }

    // Past the opening bracket, and past the closing one too when nothing
    // comes between them.
    bool Empty(char close) {
        ++next_;
        SkipSpace();
        if (*next_ == close) {
            ++next_;
            return true;
        }
        return false;
    }

    // What follows a member or an element: a comma and the next one, or the
    // closing bracket.
    enum class After { Next, Closed, Wrong };
    After Separator(char close) {
        SkipSpace();
        if (*next_ == ',') {
            ++next_;
            SkipSpace();
            return After::Next;
        }
        if (*next_ == close) {
            ++next_;
            return After::Closed;
        }
        return After::Wrong;
    }

    // A text from its opening quotation mark on; no escape, no control
    // character.
    bool Text(const char*& text, size_t& length) {
        text = next_ + 1;
        const char* special = SkipPlain(text);
        if (*special != '"') {
            return false;
        }
        length = static_cast<size_t>(special - text);
        next_ = special + 1;
        return true;
    }

    // The first quotation mark, backslash or control character from `at` on
    // (the terminating NUL at the latest): sixteen bytes at a time while as
    // many remain before the end, then byte by byte.
    const char* SkipPlain(const char* at) const {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        for (; end_ - at >= 16; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // A byte is a control character when subtracting 0x1F, saturating
            // at zero, leaves nothing.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                _mm_cmpeq_epi8(_mm_subs_epu8(bytes, control), _mm_setzero_si128()));
            if (const int mask = _mm_movemask_epi8(special); mask != 0) {
                return at + __builtin_ctz(static_cast<unsigned>(mask));
            }
        }
#endif
        while (static_cast<unsigned char>(*at) >= 0x20 && *at != '"' && *at != '\\') {
            ++at;
        }
        return at;
    }

    // The literal, compared byte by byte so as not to read past the end.
    bool Word(const char* word) {
        for (; *word != '\0'; ++word, ++next_) {
            if (*next_ != *word) {
                return false;
            }
        }
        return true;
    }

    // A number RapidJSON reads without a question of range or precision.
    bool Number() {
        const char* start = next_;
        if (*next_ == '-') {
            ++next_;
        }
        if (*next_ == '0') {
            ++next_;
        } else if (IsDigit(*next_)) {
            SkipDigits();
        } else {
            return false;
        }
        if (*next_ == '.') {
            ++next_;
            if (!IsDigit(*next_)) {
                return false;
            }
            SkipDigits();
        }
        // An exponent is left to RapidJSON: no token may follow a number
        // with an 'e', so the parser gives up there.
        constexpr ptrdiff_t kLongest = 16;
        return next_ - start <= kLongest;
    }

    static bool IsDigit(char c) {
        return c >= '0' && c <= '9';
    }
    void SkipDigits() {
        while (IsDigit(*next_)) {
            ++next_;
        }
    }

    // The white space JSON allows between tokens.
    void SkipSpace() {
        while (*next_ == ' ' || *next_ == '\n' || *next_ == '\r' || *next_ == '\t') {
            ++next_;
        }
    }

    const char* next_;
    const char* end_;  // the terminating NUL
    Handler& handler_;
    const size_t limit_;
};

}  // namespace korvel
