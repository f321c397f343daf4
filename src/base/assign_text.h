#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Sets a kept string to a text, which must not lie within the string. The
// library's assignment is an out-of-line call that first checks whether the
// text overlaps the string; a text read from a request never does. Into a
// string that has the room, clearing it (inline) and appending the text
// costs less.
inline void AssignText(std::string& kept, std::string_view text) {
    if (text.size() > kept.capacity()) {
        kept.assign(text);
        return;
    }
    kept.clear();
    kept.append(text);
}

}  // namespace korvel
