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
        : text_(text), end_(text + std::strlen(text)), handler_(handler), limit_(nestingLimit) {}

    // Whether the whole text is one such value, every event of which the
    // handler accepted.
    bool Parse() {
        const char* at = Value(SkipSpace(text_), 0);
        return at != nullptr && *SkipSpace(at) == '\0';
    }

  private:
    // Each step takes the position it starts at and returns the one past
    // what it read, or null where the parser gives up. The position is kept
    // in a local rather than a member: a member would be written back at
    // every step, since the bytes read could, as far as the compiler knows,
    // be the member's own.

    // Most values are texts: those are read without the call for a value.
    const char* Item(const char* at, size_t depth) {
        if (*at == '"') {
            return String(at);
        }
        return Value(at, depth);
    }

    const char* String(const char* at) {
        const char* text = at + 1;
        const char* close = Closing(text);
        if (close == nullptr ||
            !handler_.String(text, static_cast<rapidjson::SizeType>(close - text), false)) {
            return nullptr;
        }
        return close + 1;
    }

    const char* Value(const char* at, size_t depth) {
        switch (*at) {
            case '"':
                return String(at);
            case '{':
                return Object(at, depth + 1);
            case '[':
                return Array(at, depth + 1);
            case 't':
                return Scalar(Word(at, "true"));
            case 'f':
                return Scalar(Word(at, "false"));
            case 'n':
                return Scalar(Word(at, "null"));
            default:
                return Scalar(Number(at));
        }
    }

    // A number or a literal read up to `at` (null if it was none), passed on.
    const char* Scalar(const char* at) { return at != nullptr && handler_.Scalar() ? at : nullptr; }

    const char* Object(const char* at, size_t depth) {
        if (depth > limit_ || !handler_.StartObject()) {
            return nullptr;
        }
        at = SkipSpace(at + 1);
        if (*at == '}') {
            return handler_.EndObject(0) ? at + 1 : nullptr;
        }
        for (rapidjson::SizeType members = 1;; ++members) {
            if (*at != '"') {
                return nullptr;
            }
            const char* name = at + 1;
            const char* close = Closing(name);
            if (close == nullptr ||
                !handler_.Key(name, static_cast<rapidjson::SizeType>(close - name), false)) {
                return nullptr;
            }
            at = SkipSpace(close + 1);
            if (*at != ':') {
                return nullptr;
            }
            at = Item(SkipSpace(at + 1), depth);
            if (at == nullptr) {
                return nullptr;
            }
            // What follows a member: a comma and the next one, or the
            // closing brace.
            at = SkipSpace(at);
            if (*at == ',') {
                at = SkipSpace(at + 1);
            } else if (*at == '}') {
                return handler_.EndObject(members) ? at + 1 : nullptr;
            } else {
                return nullptr;
            }
        }
    }

    const char* Array(const char* at, size_t depth) {
        if (depth > limit_ || !handler_.StartArray()) {
            return nullptr;
        }
        at = SkipSpace(at + 1);
        if (*at == ']') {
            return handler_.EndArray(0) ? at + 1 : nullptr;
        }
        for (rapidjson::SizeType elements = 1;; ++elements) {
            at = Item(at, depth);
            if (at == nullptr) {
                return nullptr;
            }
            at = SkipSpace(at);
            if (*at == ',') {
                at = SkipSpace(at + 1);
            } else if (*at == ']') {
                return handler_.EndArray(elements) ? at + 1 : nullptr;
            } else {
                return nullptr;
            }
        }
    }

    // The closing quotation mark of a text that starts at `at`, or null when
    // an escape or a control character comes first.
    const char* Closing(const char* at) const {
        const char* special = SkipPlain(at);
        return *special == '"' ? special : nullptr;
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
    static const char* Word(const char* at, const char* word) {
        for (; *word != '\0'; ++word, ++at) {
            if (*at != *word) {
                return nullptr;
            }
        }
        return at;
    }

    // A number RapidJSON reads without a question of range or precision.
    static const char* Number(const char* at) {
        const char* start = at;
        if (*at == '-') {
            ++at;
        }
        if (*at == '0') {
            ++at;
        } else if (IsDigit(*at)) {
            at = SkipDigits(at);
        } else {
            return nullptr;
        }
        if (*at == '.') {
            ++at;
            if (!IsDigit(*at)) {
                return nullptr;
            }
            at = SkipDigits(at);
        }
        // An exponent is left to RapidJSON: no token may follow a number
        // with an 'e', so the parser gives up there.
        constexpr ptrdiff_t kLongest = 16;
        return at - start <= kLongest ? at : nullptr;
    }

    static bool IsDigit(char c) {
        return c >= '0' && c <= '9';
    }
    static const char* SkipDigits(const char* at) {
        while (IsDigit(*at)) {
            ++at;
        }
        return at;
    }

    // Past the white space JSON allows between tokens.
    static const char* SkipSpace(const char* at) {
        while (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t') {
            ++at;
        }
        return at;
    }

    const char* const text_;
    const char* const end_;  // the terminating NUL
    Handler& handler_;
    const size_t limit_;
};

}  // namespace korvel
