#pragma once

#include <cstdint>

#include <rapidjson/rapidjson.h>

namespace korvel {

// RapidJSON's events for a number, true, false and null, each passed on as
// Derived::Scalar(): the one event the plain parser gives for all of them
// (see PlainJsonParser). A handler that reads none of these values derives
// from it, and either parser can drive it.
template <typename Derived>
class ScalarEvents {
  public:
    bool Null() { return Self().Scalar(); }
    bool Bool(bool /*value*/) { return Self().Scalar(); }
    bool Int(int /*value*/) { return Self().Scalar(); }
    bool Uint(unsigned /*value*/) { return Self().Scalar(); }
    bool Int64(int64_t /*value*/) { return Self().Scalar(); }
    bool Uint64(uint64_t /*value*/) { return Self().Scalar(); }
    bool Double(double /*value*/) { return Self().Scalar(); }
    bool RawNumber(const char* /*text*/, rapidjson::SizeType /*length*/, bool /*copy*/) {
        return Self().Scalar();
    }

  private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

}  // namespace korvel
