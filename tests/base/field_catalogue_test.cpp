#include "base/field_catalogue.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

std::string Names(const FieldAttributes* attributes) {
    if (attributes == nullptr) {
        return "none";
    }
    std::string text;
    for (const FieldAttribute& a : *attributes) {
        text += a.name + "=" + a.value + ";";
    }
    return text;
}

TEST(FieldCatalogueTest, KindOf) {
    struct Case {
        const char* field;
        FieldKind kind;
    };
    const Case cases[] = {
        {"ServiceLine", FieldKind::List},    {"Diagnosis", FieldKind::List},
        {"Procedure", FieldKind::List},      {"DominantServiceLine", FieldKind::Single},
        {"DominantNpoc", FieldKind::Single}, {"DGVP", FieldKind::Single},
        {"Loopback1", FieldKind::Single},    {"Loopback2", FieldKind::Single},
        {"Loopback3", FieldKind::Single},    {"Id", FieldKind::Single},
        {"Age", FieldKind::Single},          {"SEX", FieldKind::Single},
        {"CLASSPAT", FieldKind::Single},     {"ADMIMETH", FieldKind::Single},
        {"MAINSPEF", FieldKind::Single},     {"TRETSPEF", FieldKind::Single},
        {"PROCODET", FieldKind::Single},     {"ATTENDED", FieldKind::Single},
        {"REFSOURC", FieldKind::Single},     {"SpellId", FieldKind::None},
        {"CSNum", FieldKind::None},          {"", FieldKind::None},
        {"diagnosis", FieldKind::None},      {"ProcedureOld", FieldKind::None},
        {"GateTriggerPos", FieldKind::None}, {"Age ", FieldKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldCatalogue::KindOf(c.field), c.kind) << '"' << c.field << '"';
    }
}

TEST(FieldCatalogueTest, AttributesOf) {
    struct Case {
        const char* mode;
        const char* field;
        const char* attributes;
    };
    const Case cases[] = {
        {"APC", "Diagnosis",
         "required=true;requiredLimit=1;uppercase=true;persistOnCopy=true;persistOnCopyLimit=1;"},
        {"NAC", "Diagnosis", "uppercase=true;persistOnCopy=true;persistOnCopyLimit=1;"},
        {"apc", "Diagnosis", "uppercase=true;persistOnCopy=true;persistOnCopyLimit=1;"},
        {"APC", "Age", "required=true;persistOnCopy=true;default=25;"},
        {"NAC", "SEX", "required=true;persistOnCopy=true;default=1;"},
        {"APC", "CLASSPAT", "required=true;default=1;persistOnCopy=true;"},
        {"APC", "ADMIMETH", "required=true;default=11;persistOnCopy=true;"},
        {"APC", "MAINSPEF", "required=true;default=300;persistOnCopy=true;"},
        {"APC", "TRETSPEF", "required=true;default=300;persistOnCopy=true;"},
        {"NAC", "PROCODET", "required=true;default=XXX;persistOnCopy=true;"},
        {"NAC", "Procedure", "uppercase=true;"},
        {"NAC", "ATTENDED", "required=true;default=5;"},
        {"NAC", "REFSOURC", "required=true;default=05;"},
        {"APC", "ServiceLine", "none"},
        {"Other", "Id", "none"},
        {"APC", "diagnosis", "none"},
        {"", "", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(FieldCatalogue::AttributesOf(c.mode, c.field)), c.attributes)
            << c.mode << " " << c.field;
    }
}

TEST(FieldCatalogueTest, AttributeListsLiveWithTheLibrary) {
    // A field without a list of the mode's own gets the general list: one
    // object, the same for every mode and at every call.
    const FieldAttributes* first = FieldCatalogue::AttributesOf("APC", "Age");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->empty());
    EXPECT_EQ(FieldCatalogue::AttributesOf("NAC", "Age"), first);
    EXPECT_EQ(FieldCatalogue::AttributesOf("APC", "Age"), first);
}

}  // namespace
}  // namespace korvel
