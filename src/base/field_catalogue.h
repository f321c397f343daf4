#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// Which map of a record holds a named field.
enum class FieldKind : int32_t { None = 0, Single = 1, List = 2 };

// One descriptive attribute of a field, published in the schema.
struct FieldAttribute {
    std::string name;
    std::string value;
};

using FieldAttributes = std::vector<FieldAttribute>;

// The compiled-in knowledge about field names: their kind, and the attributes
// each mode publishes for them. Built at load, never changed afterwards.
class FieldCatalogue {
  public:
    static FieldKind KindOf(const std::string& field);
    // The mode's own list for the field if it has one, else the general list,
    // else null. The list lives as long as the library.
    static const FieldAttributes* AttributesOf(const std::string& mode, const std::string& field);
};

}  // namespace korvel
