#include "base/error_messages.h"

namespace korvel {

std::string_view MessageOf(int32_t code) {
    if (code < 0 || static_cast<size_t>(code) >= errorMessages.size()) {
        return {};
    }
    return errorMessages[static_cast<size_t>(code)];
}

std::string_view SectionNameOf(int32_t section) {
    if (section < 0 || static_cast<size_t>(section) >= sectionNames.size()) {
        return {};
    }
    return sectionNames[static_cast<size_t>(section)];
}

}  // namespace korvel
