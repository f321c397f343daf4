#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "loader_fixture.h"
#include "refdata/data_file_filler.h"

namespace korvel {
namespace {

using ValidationListsTest = LoaderTest;
using ListsTest = LoaderTest;

TEST_F(ValidationListsTest, GroupsCodesByListName) {
    ASSERT_TRUE(LoadValidationLists("SEX,1\nAGE,10\nSEX,2\nSEX,1\nSEX,\n, x\n"));
    EXPECT_EQ(*data_.FindValidationList("SEX"), (CodeSet{"1", "2", ""}));
    EXPECT_EQ(*data_.FindValidationList("AGE"), (CodeSet{"10"}));
    // Text columns are not checked: an empty name and a leading space are kept.
    EXPECT_EQ(*data_.FindValidationList(""), (CodeSet{" x"}));
    EXPECT_EQ(data_.FindValidationList("sex"), nullptr);
}

TEST_F(ValidationListsTest, AnotherFieldCountEndsTheTable) {
    ASSERT_TRUE(LoadValidationLists("A,1\nA,2,x\nA,3\nB,1\n"));
    EXPECT_EQ(*data_.FindValidationList("A"), (CodeSet{"1"}));
    EXPECT_EQ(data_.FindValidationList("B"), nullptr);

    ASSERT_TRUE(LoadValidationLists("A,1\n\nA,3\n"));
    EXPECT_EQ(*data_.FindValidationList("A"), (CodeSet{"1"}));
}

TEST_F(ValidationListsTest, TheFillerOfTheLastBlockEndsTheTable) {
    // Files stored with another filler than the one written today load the same.
    for (const char filler : {kDataFileFiller, ' ', '#', 'x'}) {
        SCOPED_TRACE(std::string("filler ") + filler);
        const std::string text = "A,1\nB,22\n" + std::string(7, filler);
        ASSERT_EQ(text.size() % kDataFileBlockSize, 0u);
        dir_.WriteRaw("ValidationLists.csv.enc", testing::EncryptDataText(text));
        ASSERT_TRUE(data_.LoadValidationLists(Path("ValidationLists.csv.enc")));
        EXPECT_EQ(data_.validationLists().size(), 2u);
        EXPECT_EQ(*data_.FindValidationList("A"), (CodeSet{"1"}));
        EXPECT_EQ(*data_.FindValidationList("B"), (CodeSet{"22"}));
    }
}

TEST_F(ValidationListsTest, AMissingFileLeavesTheTableEmpty) {
    ASSERT_TRUE(LoadValidationLists("A,1\n"));
    EXPECT_FALSE(data_.LoadValidationLists(Path("absent.csv.enc")));
    EXPECT_TRUE(data_.validationLists().empty());
}

TEST_F(ListsTest, ConvertsValuesAndMarksTheRestMissing) {
    struct Case {
        const char* name;
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"plain", "3", 3},
        {"signed", "+12", 12},
        {"negative", "-4", -4},
        {"smallest", "-2147483648", INT32_MIN},
        {"largest", "2147483647", INT32_MAX},
        {"empty", "", -1},
        {"decimal point", "1.5", -1},
        {"leading space", " 7", -1},
        {"trailing space", "7 ", -1},
        {"too large", "99999999999", -1},
        {"just too large", "2147483648", -1},
        {"sign only", "-", -1},
        {"two signs", "--1", -1},
        {"plus then minus", "+-1", -1},
        {"negative zero", "-0", 0},
        {"hexadecimal", "0x10", -1},
        {"letters", "x", -1},
    };
    std::string text;
    for (const Case& c : cases) {
        text += std::string("L,") + c.name + "," + c.text + "\n";
    }
    ASSERT_TRUE(LoadLists(text));
    const ValueList* list = data_.FindList("L");
    ASSERT_NE(list, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(list->count(c.name), 1u);
        EXPECT_EQ(list->at(c.name), c.value);
    }
}

TEST_F(ListsTest, ValuesIgnoreTheDigitGroupingOfTheHostsLocale) {
    struct Case {
        const char* name;
        char separator;
        const char* text;  // as written in the file
        int32_t value;
    };
    const Case cases[] = {
        {"point grouped thousands", '.', "1.000", -1},
        {"point grouped millions", '.', "-12.345.678", -1},
        {"comma grouped thousands", ',', "\"1,000\"", -1},
        {"plain digits", '.', "1000", 1000},
        {"signed digits", ',', "+1234567", 1234567},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GroupingLocale locale(c.separator);
        ASSERT_TRUE(LoadLists(std::string("L,X,") + c.text + "\n"));
        ASSERT_NE(data_.FindList("L"), nullptr);
        EXPECT_EQ(data_.FindList("L")->at("X"), c.value);
    }
}

TEST_F(ListsTest, TheLastRowForACodeWinsAndListsNeedNotBeAdjacent) {
    ASSERT_TRUE(LoadLists("A,X,3\nB,X,1\nA,Y,2\nA,X,5\n"));
    EXPECT_EQ(*data_.FindList("A"), (ValueList{{"X", 5}, {"Y", 2}}));
    EXPECT_EQ(*data_.FindList("B"), (ValueList{{"X", 1}}));
}

TEST_F(ListsTest, LongListsKeepEveryCodeAndTheLastValue) {
    std::string text = "Long,DUP,1\n";
    ValueList expected;
    for (int i = 0; i < 3000; ++i) {
        text += "Long,C" + std::to_string(i) + "," + std::to_string(i) + "\n";
        expected["C" + std::to_string(i)] = i;
        if (i == 2500) {
            text += "Long,DUP,2\n";
        }
    }
    expected["DUP"] = 2;
    ASSERT_TRUE(LoadLists(text));
    EXPECT_EQ(*data_.FindList("Long"), expected);

    std::string codes;
    CodeSet expectedCodes;
    for (int i = 0; i < 3000; ++i) {
        codes += "Long,C" + std::to_string(i % 2000) + "\n";
        expectedCodes.insert("C" + std::to_string(i % 2000));
    }
    ASSERT_TRUE(LoadValidationLists(codes));
    EXPECT_EQ(*data_.FindValidationList("Long"), expectedCodes);
}

// The codes of a list, as its numbers in the store's dictionary name them.
std::multiset<std::string> NumberedCodes(const CodeDictionary& codes, const ValueList* list) {
    std::multiset<std::string> named;
    for (const uint32_t number : codes.NumbersOf(list)) {
        EXPECT_LT(number, codes.size());
        named.emplace(codes.Code(number));
    }
    return named;
}

std::multiset<std::string> KeysOf(const ValueList& list) {
    std::multiset<std::string> keys;
    for (const auto& entry : list) {
        keys.insert(entry.first);
    }
    return keys;
}

TEST_F(ListsTest, TheDictionaryNumbersEachCodeOnceForAllLists) {
    ASSERT_TRUE(LoadLists("A,X,3\nB,X,1\nA,Y,2\nA,X,5\nB,A_LONGER_CODE,1\nC,,2\nB,Y,\n"));
    const CodeDictionary& codes = data_.listCodes();
    EXPECT_EQ(codes.size(), 4u);  // X, Y, A_LONGER_CODE and the empty code
    std::set<std::string> distinct;
    for (uint32_t number = 0; number < codes.size(); ++number) {
        distinct.emplace(codes.Code(number));
    }
    EXPECT_EQ(distinct, (std::set<std::string>{"", "A_LONGER_CODE", "X", "Y"}));
    for (const auto& [name, list] : data_.lists()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NumberedCodes(codes, &list), KeysOf(list));
    }
    EXPECT_TRUE(codes.NumbersOf(nullptr).empty());

    // A reload numbers the new lists only.
    ASSERT_TRUE(LoadLists("D,Z,1\n"));
    EXPECT_EQ(data_.listCodes().size(), 1u);
    EXPECT_EQ(NumberedCodes(data_.listCodes(), data_.FindList("D")),
              (std::multiset<std::string>{"Z"}));
}

TEST_F(ListsTest, AnotherFieldCountEndsTheTable) {
    ASSERT_TRUE(LoadLists("A,X,3\nA,Y\nA,Z,1\n"));
    EXPECT_EQ(*data_.FindList("A"), (ValueList{{"X", 3}}));
}

TEST_F(ListsTest, AnEmptyFileLoadsNoList) {
    ASSERT_TRUE(LoadLists("A,X,3\n"));
    ASSERT_TRUE(LoadLists(""));
    EXPECT_TRUE(data_.lists().empty());
}

}  // namespace
}  // namespace korvel
