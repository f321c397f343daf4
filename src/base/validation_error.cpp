#include "base/validation_error.h"

#include <utility>

namespace korvel {

namespace {
constexpr int32_t kFreeText = 1;
constexpr int32_t kEpisodeSection = 0;
}  // namespace

ValidationError ValidationError::FromMessage(std::string field, std::string message) {
    return ValidationError{std::move(field), std::move(message), {}, kFreeText, kEpisodeSection};
}

ValidationError ValidationError::FromValue(std::string field, std::string value, int32_t code,
                                           int32_t section) {
    return ValidationError{std::move(field), std::move(value), {}, code, section};
}

ValidationError ValidationError::AtPosition(std::string field, std::string value, int32_t position,
                                            int32_t code) {
    return ValidationError{std::move(field), std::move(value), std::to_string(position), code,
                           kEpisodeSection};
}

void ValidationError::AssignMessage(std::string_view name, std::string_view message,
                                    std::string_view detail) {
    field.assign(name);
    text.assign(message).append(detail);
    index.clear();
    code = kFreeText;
    section = kEpisodeSection;
}

void ValidationError::Clear() {
    field.clear();
    text.clear();
    index.clear();
    code = 0;
    section = 0;
}

}  // namespace korvel
