// Episode validation: the table-driven validator and the episode checks of
// the two modes, against validation lists loaded from an encrypted file.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/apc_processor.h"
#include "modes/episode_validator.h"
#include "modes/nac_processor.h"
#include "refdata/reference_data.h"
#include "support/data_dir_builder.h"

namespace korvel {

void PrintTo(const ValidationError& error, std::ostream* os) {
    *os << "{" << error.field << ", \"" << error.text << "\", index \"" << error.index
        << "\", code " << error.code << ", section " << error.section << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Errors = std::vector<ValidationError>;

constexpr const char* kValidationLists =
    "ADMIMETH,11\nADMIMETH,21\nAge,25\nAge,70\nSEX,1\nSEX,2\nMAINSPEF,300\n"
    "CLASSPAT,1\nTRETSPEF,300\nOPCS,A01\nOPCS,B02\nICD,I10\nICD,J18\n"
    "ATTENDED,5\nREFSOURC,05\n";

// The store with only its validation lists loaded.
class ValidationStore {
  public:
    explicit ValidationStore(const std::string& validationLists)
        : dir_(testing::DataFiles{validationLists, "", "", "", "", ""}) {
        store_.SetDataFileKey(testing::kTestKey);
        loaded_ = store_.LoadValidationLists(dir_.path() + "ValidationLists.csv.enc");
    }
    const ReferenceData& store() const { return store_; }
    bool loaded() const { return loaded_; }

  private:
    testing::DataDir dir_;
    ReferenceData store_;
    bool loaded_ = false;
};

ValidationError Blank(const std::string& field) {
    return ValidationError::FromValue(field, "", 2, 0);
}
ValidationError BlankList(const std::string& field) {
    return ValidationError::AtPosition(field, "", 0, 2);
}
ValidationError Invalid(const std::string& field, const std::string& value) {
    return ValidationError::FromValue(field, value, 3, 0);
}
ValidationError InvalidAt(const std::string& field, const std::string& value, int32_t position) {
    return ValidationError::AtPosition(field, value, position, 3);
}

class EpisodeValidatorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lists_ = new ValidationStore(kValidationLists); }
    static void TearDownTestSuite() {
        delete lists_;
        lists_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(lists_->loaded()); }

    static ValidationStore* lists_;
};
ValidationStore* EpisodeValidatorTest::lists_ = nullptr;

TEST_F(EpisodeValidatorTest, AddFieldNeedsTheValidationList) {
    EpisodeValidator validator(lists_->store());
    EXPECT_TRUE(validator.AddField("SEX", "SEX", false));
    EXPECT_FALSE(validator.AddField("Age", "NoSuchList", false));
    EXPECT_FALSE(validator.AddField("Age", "sex", false));  // names are exact
    EXPECT_TRUE(validator.AddField("Procedure", "OPCS", true));
    EXPECT_TRUE(validator.AddField("SpellId", "SEX", false));

    ASSERT_EQ(validator.Fields().size(), 3u);
    EXPECT_EQ(validator.Fields()[0].fieldName, "SEX");
    EXPECT_EQ(validator.Fields()[0].kind, FieldKind::Single);
    EXPECT_EQ(validator.Fields()[0].codes, lists_->store().FindValidationList("SEX"));
    EXPECT_FALSE(validator.Fields()[0].allowBlank);
    EXPECT_EQ(validator.Fields()[1].kind, FieldKind::List);
    EXPECT_TRUE(validator.Fields()[1].allowBlank);
    EXPECT_EQ(validator.Fields()[2].kind, FieldKind::None);

    // The field whose list was missing is not checked at all.
    EpisodeRecord episode;
    episode.values["SEX"] = "1";
    EXPECT_TRUE(validator.Validate(episode));
    EXPECT_THAT(episode.errors, IsEmpty());
}

struct ValidateCase {
    const char* name;
    FieldValues values;
    FieldLists lists;
    bool valid;
    Errors errors;
};

// Checks, in order: SEX (single, no blank), MAINSPEF (single, blank allowed),
// Procedure (list, no blank), Diagnosis (list, blank allowed), SpellId (not
// in the catalogue, so never checked).
TEST_F(EpisodeValidatorTest, ValidatesEachKindAndBlankRule) {
    const std::vector<ValidateCase> cases = {
        {"all valid",
         {{"SEX", "1"}, {"MAINSPEF", "300"}},
         {{"Procedure", {"A01", "B02"}}, {"Diagnosis", {"I10"}}},
         true,
         {}},
        {"single absent", {{"MAINSPEF", "300"}}, {{"Procedure", {"A01"}}}, false, {Blank("SEX")}},
        {"single empty", {{"SEX", ""}}, {{"Procedure", {"A01"}}}, false, {Blank("SEX")}},
        {"single invalid", {{"SEX", "3"}}, {{"Procedure", {"A01"}}}, false, {Invalid("SEX", "3")}},
        {"single blank allowed",
         {{"SEX", "2"}, {"MAINSPEF", ""}},
         {{"Procedure", {"A01"}}},
         true,
         {}},
        {"single invalid though blank allowed",
         {{"SEX", "2"}, {"MAINSPEF", "301"}},
         {{"Procedure", {"A01"}}},
         false,
         {Invalid("MAINSPEF", "301")}},
        {"codes match exactly",
         {{"SEX", "1 "}},
         {{"Procedure", {"a01"}}},
         false,
         {Invalid("SEX", "1 "), InvalidAt("Procedure", "a01", 0)}},
        {"list absent", {{"SEX", "1"}}, {}, false, {BlankList("Procedure")}},
        {"empty list", {{"SEX", "1"}}, {{"Procedure", {}}}, true, {}},
        {"every bad list value",
         {{"SEX", "1"}},
         {{"Procedure", {"X1", "A01", "X2"}}},
         false,
         {InvalidAt("Procedure", "X1", 0), InvalidAt("Procedure", "X2", 2)}},
        {"empty value without blank",
         {{"SEX", "1"}},
         {{"Procedure", {"A01", ""}}},
         false,
         {InvalidAt("Procedure", "", 1)}},
        {"empty value with blank",
         {{"SEX", "1"}},
         {{"Procedure", {"A01"}}, {"Diagnosis", {"", "I10", "", "Q1"}}},
         false,
         {InvalidAt("Diagnosis", "Q1", 3)}},
        {"single sent as list",
         {},
         {{"SEX", {"1"}}, {"Procedure", {"A01"}}},
         false,
         {Blank("SEX")}},
        {"list sent as single",
         {{"SEX", "1"}, {"Procedure", "A01"}},
         {},
         false,
         {BlankList("Procedure")}},
        {"errors in check order",
         {{"MAINSPEF", "9"}},
         {{"Diagnosis", {"Q"}}},
         false,
         {Blank("SEX"), Invalid("MAINSPEF", "9"), BlankList("Procedure"),
          InvalidAt("Diagnosis", "Q", 0)}},
    };

    EpisodeValidator validator(lists_->store());
    ASSERT_TRUE(validator.AddField("SEX", "SEX", false));
    ASSERT_TRUE(validator.AddField("MAINSPEF", "MAINSPEF", true));
    ASSERT_TRUE(validator.AddField("Procedure", "OPCS", false));
    ASSERT_TRUE(validator.AddField("Diagnosis", "ICD", true));
    ASSERT_TRUE(validator.AddField("SpellId", "SEX", false));

    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EpisodeRecord episode;
        episode.values = c.values;
        episode.lists = c.lists;
        EXPECT_EQ(validator.Validate(episode), c.valid);
        EXPECT_THAT(episode.errors, ElementsAreArray(c.errors));
        // A plain check creates no fields.
        EXPECT_EQ(episode.values, c.values);
        EXPECT_EQ(episode.lists, c.lists);
    }
}

TEST_F(EpisodeValidatorTest, AppendsAfterEarlierErrorsAndJudgesOnlyItsOwn) {
    EpisodeValidator validator(lists_->store());
    ASSERT_TRUE(validator.AddField("SEX", "SEX", false));
    EpisodeRecord episode;
    const ValidationError earlier = ValidationError::FromValue("Id", "", 2, 1);
    episode.errors.push_back(earlier);

    episode.values["SEX"] = "1";
    EXPECT_TRUE(validator.Validate(episode));
    episode.values["SEX"] = "0";
    EXPECT_FALSE(validator.Validate(episode));
    EXPECT_THAT(episode.errors, ElementsAre(earlier, Invalid("SEX", "0")));
}

// The mode checks, from a valid episode changed by each case.
struct CheckCase {
    const char* name;
    std::function<void(EpisodeRecord&)> change;
    bool valid;
    Errors errors;
};

EpisodeRecord ValidApcEpisode() {
    EpisodeRecord episode;
    episode.values = {{"ADMIMETH", "11"},  {"Age", "25"},     {"SEX", "1"},
                      {"MAINSPEF", "300"}, {"CLASSPAT", "1"}, {"TRETSPEF", "300"},
                      {"PROCODET", "RXX"}};
    episode.lists = {{"Diagnosis", {"I10"}}, {"Procedure", {"A01"}}};
    return episode;
}

EpisodeRecord ValidNacEpisode() {
    EpisodeRecord episode;
    episode.values = {{"Age", "70"},       {"ATTENDED", "5"},  {"SEX", "2"},
                      {"MAINSPEF", "300"}, {"REFSOURC", "05"}, {"TRETSPEF", "300"},
                      {"PROCODET", "RXX"}};
    return episode;
}

template <typename Mode>
void RunChecks(const Mode& mode, EpisodeRecord (*base)(), const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EpisodeRecord episode = base();
        if (c.change) {
            c.change(episode);
        }
        EXPECT_EQ(mode.CheckEpisode(episode), c.valid);
        EXPECT_THAT(episode.errors, ElementsAreArray(c.errors));
    }
}

TEST_F(EpisodeValidatorTest, ApcEpisodeCheck) {
    const std::vector<CheckCase> cases = {
        {"valid", nullptr, true, {}},
        {"ADMIMETH missing",
         [](EpisodeRecord& e) { e.values.erase("ADMIMETH"); },
         false,
         {Blank("ADMIMETH")}},
        {"Age not a code",
         [](EpisodeRecord& e) { e.values["Age"] = "26"; },
         false,
         {Invalid("Age", "26")}},
        {"age in lower case is another field",
         [](EpisodeRecord& e) {
             e.values.erase("Age");
             e.values["age"] = "25";
         },
         false,
         {Blank("Age")}},
        {"Procedure: empty skipped, bad one indexed",
         [](EpisodeRecord& e) {
             e.lists["Procedure"] = {"A01", "", "Z99"};
         },
         false,
         {InvalidAt("Procedure", "Z99", 2)}},
        {"Procedure absent", [](EpisodeRecord& e) { e.lists.erase("Procedure"); }, true, {}},
        {"Diagnosis absent",
         [](EpisodeRecord& e) { e.lists.erase("Diagnosis"); },
         false,
         {BlankList("Diagnosis")}},
        {"Diagnosis empty list",
         [](EpisodeRecord& e) { e.lists["Diagnosis"] = {}; },
         false,
         {BlankList("Diagnosis")}},
        {"primary diagnosis empty",
         [](EpisodeRecord& e) {
             e.lists["Diagnosis"] = {"", "I10"};
         },
         false,
         {BlankList("Diagnosis")}},
        {"primary diagnosis not a code",
         [](EpisodeRecord& e) { e.lists["Diagnosis"] = {"Q99"}; },
         false,
         {InvalidAt("Diagnosis", "Q99", 0)}},
        {"Diagnosis sent as string",
         [](EpisodeRecord& e) {
             e.lists.erase("Diagnosis");
             e.values["Diagnosis"] = "I10";
         },
         false,
         {BlankList("Diagnosis")}},
        {"SEX sent as list",
         [](EpisodeRecord& e) {
             e.values.erase("SEX");
             e.lists["SEX"] = {"1"};
         },
         false,
         {Blank("SEX")}},
        {"PROCODET empty",
         [](EpisodeRecord& e) { e.values["PROCODET"] = ""; },
         false,
         {Blank("PROCODET")}},
        {"PROCODET absent",
         [](EpisodeRecord& e) { e.values.erase("PROCODET"); },
         false,
         {Blank("PROCODET")}},
        {"earlier errors do not fail the check",
         [](EpisodeRecord& e) { e.errors.push_back(ValidationError::FromValue("Id", "", 2, 1)); },
         true,
         {ValidationError::FromValue("Id", "", 2, 1)}},
        {"errors in table order",
         [](EpisodeRecord& e) {
             e.values = {{"ADMIMETH", "x1"}, {"Age", "x2"},      {"SEX", "x3"},
                         {"MAINSPEF", "x4"}, {"CLASSPAT", "x5"}, {"TRETSPEF", "x6"},
                         {"PROCODET", ""}};
             e.lists = {{"Diagnosis", {"", "x8"}}, {"Procedure", {"x7"}}};
         },
         false,
         {Invalid("ADMIMETH", "x1"), Invalid("Age", "x2"), Invalid("SEX", "x3"),
          Invalid("MAINSPEF", "x4"), Invalid("CLASSPAT", "x5"), Invalid("TRETSPEF", "x6"),
          InvalidAt("Procedure", "x7", 0), InvalidAt("Diagnosis", "x8", 1), BlankList("Diagnosis"),
          Blank("PROCODET")}},
    };
    ApcProcessor apc;
    ASSERT_TRUE(apc.SetUpValidator(lists_->store()));
    RunChecks(apc, ValidApcEpisode, cases);
}

TEST_F(EpisodeValidatorTest, NacEpisodeCheck) {
    const std::vector<CheckCase> cases = {
        {"valid without diagnosis", nullptr, true, {}},
        {"primary diagnosis not needed",
         [](EpisodeRecord& e) {
             e.lists["Diagnosis"] = {"", "I10"};
         },
         true,
         {}},
        {"REFSOURC is two characters",
         [](EpisodeRecord& e) { e.values["REFSOURC"] = "5"; },
         false,
         {Invalid("REFSOURC", "5")}},
        {"ATTENDED missing",
         [](EpisodeRecord& e) { e.values.erase("ATTENDED"); },
         false,
         {Blank("ATTENDED")}},
        {"PROCODET empty alone fails",
         [](EpisodeRecord& e) { e.values["PROCODET"] = ""; },
         false,
         {Blank("PROCODET")}},
        {"PROCODET absent",
         [](EpisodeRecord& e) { e.values.erase("PROCODET"); },
         false,
         {Blank("PROCODET")}},
        {"errors in table order",
         [](EpisodeRecord& e) {
             e.values = {{"Age", "x1"},      {"ATTENDED", "x2"}, {"SEX", "x3"},
                         {"MAINSPEF", "x4"}, {"REFSOURC", "x5"}, {"TRETSPEF", "x6"},
                         {"PROCODET", ""}};
             e.lists = {{"Diagnosis", {"x7"}}, {"Procedure", {"A01", "x8"}}};
         },
         false,
         {Invalid("Age", "x1"), Invalid("ATTENDED", "x2"), Invalid("SEX", "x3"),
          Invalid("MAINSPEF", "x4"), Invalid("REFSOURC", "x5"), Invalid("TRETSPEF", "x6"),
          InvalidAt("Diagnosis", "x7", 0), InvalidAt("Procedure", "x8", 1), Blank("PROCODET")}},
    };
    NacProcessor nac;
    ASSERT_TRUE(nac.SetUpValidator(lists_->store()));
    RunChecks(nac, ValidNacEpisode, cases);
}

TEST_F(EpisodeValidatorTest, ApcCreatesEmptyFieldsItReads) {
    ApcProcessor apc;
    ASSERT_TRUE(apc.SetUpValidator(lists_->store()));

    EpisodeRecord bare;
    EXPECT_FALSE(apc.CheckEpisode(bare));
    EXPECT_EQ(bare.values.at("PROCODET"), "");
    EXPECT_EQ(bare.values.at("CSNum"), "");
    ASSERT_EQ(bare.lists.count("Diagnosis"), 1u);
    EXPECT_THAT(bare.lists.at("Diagnosis"), IsEmpty());
    EXPECT_EQ(bare.lists.count("Procedure"), 0u);

    EpisodeRecord withCsNum = ValidApcEpisode();
    withCsNum.values["CSNum"] = "C7";
    EXPECT_TRUE(apc.CheckEpisode(withCsNum));
    EXPECT_EQ(withCsNum.values.at("CSNum"), "C7");

    EpisodeRecord emptyCsNum = ValidApcEpisode();
    emptyCsNum.values["CSNum"] = "";
    EXPECT_TRUE(apc.CheckEpisode(emptyCsNum));
    EXPECT_EQ(emptyCsNum.values.at("CSNum"), "");
}

TEST_F(EpisodeValidatorTest, NacSuppliesNoCsNumAndNoDiagnosis) {
    NacProcessor nac;
    ASSERT_TRUE(nac.SetUpValidator(lists_->store()));
    EpisodeRecord episode = ValidNacEpisode();
    EXPECT_TRUE(nac.CheckEpisode(episode));
    EXPECT_EQ(episode.values.count("CSNum"), 0u);
    EXPECT_EQ(episode.lists.count("Diagnosis"), 0u);
}

TEST(EpisodeCheckTest, WithoutValidatorNothingPasses) {
    ApcProcessor apc;
    NacProcessor nac;
    EpisodeRecord apcEpisode = ValidApcEpisode();
    EpisodeRecord nacEpisode = ValidNacEpisode();
    EXPECT_FALSE(apc.CheckEpisode(apcEpisode));
    EXPECT_FALSE(nac.CheckEpisode(nacEpisode));
    EXPECT_THAT(apcEpisode.errors, IsEmpty());
    EXPECT_THAT(nacEpisode.errors, IsEmpty());
}

TEST(EpisodeCheckTest, MissingValidationListLeavesItsFieldUnchecked) {
    // No "SEX" and no "ICD" list: those fields pass whatever they hold.
    ValidationStore lists(
        "ADMIMETH,11\nAge,25\nAge,70\nMAINSPEF,300\nCLASSPAT,1\nTRETSPEF,300\nOPCS,A01\nATTENDED,"
        "5\n"
        "REFSOURC,05\n");
    ASSERT_TRUE(lists.loaded());
    ApcProcessor apc;
    NacProcessor nac;
    EXPECT_TRUE(apc.SetUpValidator(lists.store()));
    EXPECT_TRUE(nac.SetUpValidator(lists.store()));

    EpisodeRecord apcEpisode = ValidApcEpisode();
    apcEpisode.values["SEX"] = "anything";
    apcEpisode.lists["Diagnosis"] = {"Q1"};
    apcEpisode.values["Age"] = "26";
    EXPECT_FALSE(apc.CheckEpisode(apcEpisode));
    EXPECT_THAT(apcEpisode.errors, ElementsAre(Invalid("Age", "26")));

    EpisodeRecord nacEpisode = ValidNacEpisode();
    nacEpisode.values.erase("SEX");
    EXPECT_TRUE(nac.CheckEpisode(nacEpisode));
    EXPECT_THAT(nacEpisode.errors, IsEmpty());
}

TEST(EpisodeCheckTest, SetUpValidatorReplacesTheOldOne) {
    ValidationStore first(kValidationLists);
    ValidationStore second("SEX,9\n");
    ASSERT_TRUE(first.loaded());
    ASSERT_TRUE(second.loaded());
    ApcProcessor apc;
    ASSERT_TRUE(apc.SetUpValidator(first.store()));
    ASSERT_TRUE(apc.SetUpValidator(second.store()));

    // Only the second store's single list is checked now.
    EpisodeRecord episode = ValidApcEpisode();
    EXPECT_FALSE(apc.CheckEpisode(episode));
    EXPECT_THAT(episode.errors, ElementsAre(Invalid("SEX", "1")));
}

}  // namespace
}  // namespace korvel
