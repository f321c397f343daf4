#include "base/field_catalogue.h"

#include "base/same_text.h"

#include <string>
#include <string_view>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

namespace korvel {

namespace {

using Hash = boost::hash<std::string>;

struct KindRow {
    std::string_view field;
    FieldKind kind;
};

// Nineteen fixed names: a scan that compares lengths first is cheaper than
// hashing the name, and rule conditions ask for a kind on every evaluation.
constexpr FieldKind S = FieldKind::Single;
constexpr FieldKind L = FieldKind::List;
constexpr KindRow fieldKinds[] = {
    {"ServiceLine", L},  {"DominantServiceLine", S},
    {"DominantNpoc", S}, {"DGVP", S},
    {"Loopback1", S},    {"Loopback2", S},
    {"Loopback3", S},    {"Id", S},
    {"Age", S},          {"SEX", S},
    {"CLASSPAT", S},     {"ADMIMETH", S},
    {"MAINSPEF", S},     {"TRETSPEF", S},
    {"Diagnosis", L},    {"Procedure", L},
    {"PROCODET", S},     {"ATTENDED", S},
    {"REFSOURC", S},
};

// The attribute tables, built at load before any export can run, and never
// changed.
struct Tables {
    boost::unordered_map<std::string, FieldAttributes, Hash> fieldAttributes;
    boost::unordered_map<std::string, boost::unordered_map<std::string, FieldAttributes, Hash>,
                         Hash>
        modeFieldAttributes;

    Tables() {
        fieldAttributes = {
            {"Age", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "25"}}},
            {"SEX", {{"required", "true"}, {"persistOnCopy", "true"}, {"default", "1"}}},
            {"CLASSPAT", {{"required", "true"}, {"default", "1"}, {"persistOnCopy", "true"}}},
            {"ADMIMETH", {{"required", "true"}, {"default", "11"}, {"persistOnCopy", "true"}}},
            {"MAINSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
            {"TRETSPEF", {{"required", "true"}, {"default", "300"}, {"persistOnCopy", "true"}}},
            {"PROCODET", {{"required", "true"}, {"default", "XXX"}, {"persistOnCopy", "true"}}},
            {"Diagnosis",
             {{"uppercase", "true"}, {"persistOnCopy", "true"}, {"persistOnCopyLimit", "1"}}},
            {"Procedure", {{"uppercase", "true"}}},
            {"ATTENDED", {{"required", "true"}, {"default", "5"}}},
            {"REFSOURC", {{"required", "true"}, {"default", "05"}}},
        };

        modeFieldAttributes["APC"] = {
            {"Diagnosis",
             {{"required", "true"},
              {"requiredLimit", "1"},
              {"uppercase", "true"},
              {"persistOnCopy", "true"},
              {"persistOnCopyLimit", "1"}}},
        };
    }
};

const Tables tables;

}  // namespace

FieldKind FieldCatalogue::KindOf(const std::string& field) {
    for (const KindRow& row : fieldKinds) {
        if (SameText(row.field, field)) {
            return row.kind;
        }
    }
    return FieldKind::None;
}

const FieldAttributes* FieldCatalogue::AttributesOf(const std::string& mode,
                                                    const std::string& field) {
    auto modeIt = tables.modeFieldAttributes.find(mode);
    if (modeIt != tables.modeFieldAttributes.end()) {
        auto it = modeIt->second.find(field);
        if (it != modeIt->second.end()) {
            return &it->second;
        }
    }
    auto it = tables.fieldAttributes.find(field);
    return it == tables.fieldAttributes.end() ? nullptr : &it->second;
}

}  // namespace korvel
