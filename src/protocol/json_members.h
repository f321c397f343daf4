#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/writer.h>

namespace korvel {

// Texts for RapidJSON's writer, which wants a non-null pointer even for an
// empty text, and the members the schema and the trace are made of.
template <typename Writer>
void WriteString(Writer& writer, std::string_view text) {
    writer.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

template <typename Writer>
void WriteKey(Writer& writer, std::string_view text) {
    writer.Key(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

template <typename Writer>
void WriteMember(Writer& writer, std::string_view key, std::string_view value) {
    WriteKey(writer, key);
    WriteString(writer, value);
}

// The text, or null when there is none.
template <typename Writer>
void WriteMemberOrNull(Writer& writer, std::string_view key,
                       const std::optional<std::string>& value) {
    WriteKey(writer, key);
    if (value) {
        WriteString(writer, *value);
    } else {
        writer.Null();
    }
}

}  // namespace korvel
