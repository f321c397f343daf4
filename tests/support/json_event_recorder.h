#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/rapidjson.h>

#include "protocol/scalar_events.h"

namespace korvel::testing {

// The events of a JSON parse as texts, one per event, from RapidJSON's
// reader or the plain request parser; it refuses the event numbered refuseAt.
class JsonEventRecorder : public ScalarEvents<JsonEventRecorder> {
  public:
    explicit JsonEventRecorder(size_t refuseAt = SIZE_MAX) : refuseAt_(refuseAt) {}

    bool Scalar() { return Add("scalar"); }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return Add("string " + std::string(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return Add("key " + std::string(text, length));
    }
    bool StartObject() { return Add("{"); }
    bool EndObject(rapidjson::SizeType members) { return Add("} " + std::to_string(members)); }
    bool StartArray() { return Add("["); }
    bool EndArray(rapidjson::SizeType elements) { return Add("] " + std::to_string(elements)); }

    const std::vector<std::string>& Events() const { return events_; }

  private:
    bool Add(std::string event) {
        events_.push_back(std::move(event));
        return events_.size() < refuseAt_;
    }

    size_t refuseAt_;
    std::vector<std::string> events_;
};

}  // namespace korvel::testing
