// The field map against an ordered reference under generated operations:
// names that share their length and first bytes, names with NUL bytes, and
// records that grow past the size its index holds and shrink again.

#include "base/field_map.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using Reference = std::vector<std::pair<std::string, std::string>>;

Reference::iterator Find(Reference& reference, const std::string& name) {
    return std::find_if(reference.begin(), reference.end(),
                        [&](const auto& entry) { return entry.first == name; });
}

// Names that tell apart only past their eighth byte, or by their length, or
// by a NUL byte, next to ordinary field names.
std::vector<std::string> Names() {
    std::vector<std::string> names = {"Id",
                                      "Age",
                                      "SEX",
                                      "Diagnosis",
                                      "DiagnosisOld",
                                      "",
                                      std::string("A\0B", 3),
                                      std::string("A\0C", 3),
                                      std::string(1, '\0')};
    for (int i = 0; i < 90; ++i) {
        names.push_back("Procedure" + std::to_string(i));
        names.push_back("F" + std::to_string(i));
    }
    return names;
}

void ExpectSame(const FieldMap<std::string>& map, const Reference& reference,
                const std::vector<std::string>& names, const std::string& context) {
    ASSERT_EQ(map.size(), reference.size()) << context;
    auto entry = map.begin();
    for (const auto& [name, value] : reference) {
        ASSERT_EQ(entry->first, name) << context;
        ASSERT_EQ(entry->second, value) << context;
        ++entry;
    }
    for (const std::string& name : names) {
        const bool held = std::any_of(reference.begin(), reference.end(),
                                      [&](const auto& e) { return e.first == name; });
        const auto found = map.find(name);
        ASSERT_EQ(found != map.end(), held) << context << ": " << name;
        if (held) {
            ASSERT_EQ(found->first, name) << context;
        }
        // A prepared name finds the same value as its text.
        const std::string* value = held ? &found->second : nullptr;
        ASSERT_EQ(map.Find(name), value) << context << ": " << name;
        ASSERT_EQ(map.Find(FieldName(name)), value) << context << ": " << name;
    }
}

TEST(FieldMapTest, BehavesAsAnOrderedListOfUniqueNames) {
    const std::vector<std::string> names = Names();
    std::mt19937 random(7);
    FieldMap<std::string> map;
    Reference reference;
    size_t largest = 0;
    for (int step = 0; step < 20000; ++step) {
        const std::string& name = names[random() % names.size()];
        const std::string context = "step " + std::to_string(step);
        // Phases in which growth outweighs erasure and the other way round,
        // so that the map passes every size both ways.
        const bool growing = step / 700 % 2 == 0;
        const unsigned roll = random() % 1000;
        if (roll == 0) {
            map.clear();
            reference.clear();
        } else if (roll < (growing ? 100u : 700u)) {
            const auto it = Find(reference, name);
            const size_t erased = it != reference.end() ? 1 : 0;
            if (it != reference.end()) {
                reference.erase(it);
            }
            ASSERT_EQ(map.erase(name), erased) << context;
        } else {
            auto it = Find(reference, name);
            if (it == reference.end()) {
                reference.emplace_back(name, "");
                it = reference.end() - 1;
            }
            std::string& value = map[name];
            ASSERT_EQ(value, it->second) << context;
            value += std::to_string(step);
            it->second = value;
            largest = std::max(largest, reference.size());
        }
        if (step % 97 == 0) {
            ExpectSame(map, reference, names, context);
            const FieldMap<std::string> copy(map);
            ExpectSame(copy, reference, names, context + " (copy)");
            FieldMap<std::string> assigned;
            assigned["other"] = "x";
            assigned = map;
            ExpectSame(assigned, reference, names, context + " (assigned)");
            FieldMap<std::string> moved(std::move(assigned));
            ExpectSame(moved, reference, names, context + " (moved)");
        }
    }
    EXPECT_GT(largest, 150u);
}

// A map cleared and refilled, as a record is from request to request, with
// names mostly in the order of an earlier fill: the same layout, a longer or
// shorter one, a name left out or put in, a name given twice, an erase, and
// layouts larger than the index holds.
TEST(FieldMapTest, RefillsInTheOrderOfEarlierFills) {
    const std::vector<std::string> names = Names();
    std::mt19937 random(11);
    std::vector<std::vector<std::string>> layouts;
    for (const size_t size : {3, 12, 12, 20, 63, 64, 65, 90}) {
        std::vector<std::string> layout(names.begin(), names.end());
        std::shuffle(layout.begin(), layout.end(), random);
        layout.resize(size);
        layouts.push_back(std::move(layout));
    }
    FieldMap<std::string> map;
    for (int fill = 0; fill < 3000; ++fill) {
        const std::string context = "fill " + std::to_string(fill);
        std::vector<std::string> order = layouts[random() % 3 == 0 ? random() % layouts.size() : 1];
        switch (random() % 8) {
            case 0:
                order.resize(random() % (order.size() + 1));
                break;
            case 1:
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(random() % order.size()));
                break;
            case 2:
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(random() % order.size()),
                             names[random() % names.size()]);
                break;
            case 3:
                order.push_back(order[random() % order.size()]);
                break;
            case 4:
                std::swap(order[random() % order.size()], order[random() % order.size()]);
                break;
            default:
                break;
        }
        map.clear();
        Reference reference;
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string& name = order[i];
            auto it = Find(reference, name);
            if (it == reference.end()) {
                reference.emplace_back(name, "");
                it = reference.end() - 1;
            }
            std::string& value = map[name];
            ASSERT_EQ(value, it->second) << context << ": " << name;
            value += std::to_string(i);
            it->second = value;
            if (random() % 200 == 0) {
                const std::string& erased = order[random() % (i + 1)];
                const auto held = Find(reference, erased);
                ASSERT_EQ(map.erase(erased), held != reference.end() ? 1u : 0u) << context;
                if (held != reference.end()) {
                    reference.erase(held);
                }
                ExpectSame(map, reference, names, context + " (erased)");
            }
        }
        ExpectSame(map, reference, names, context);
    }
}

TEST(FieldMapTest, ReferencesStayValidAsFieldsAreAdded) {
    FieldMap<std::string> map;
    std::string& first = map["first"];
    first = "kept";
    for (int i = 0; i < 200; ++i) {
        map["field" + std::to_string(i)] = std::to_string(i);
    }
    EXPECT_EQ(&map["first"], &first);
    EXPECT_EQ(first, "kept");
    EXPECT_EQ(map.at("field199"), "199");
    EXPECT_EQ(map.count("field200"), 0u);
}

TEST(FieldMapTest, APreparedNameAddsAndFindsAsItsText) {
    FieldMap<std::string> map;
    const FieldName prepared("DominantServiceLine");
    map["Id"] = "1";
    map[prepared] = "A";
    EXPECT_EQ(map.at("DominantServiceLine"), "A");
    EXPECT_EQ(&map[prepared], &map["DominantServiceLine"]);
    EXPECT_EQ(map.Find(FieldName("DominantServiceLinf")), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

// After clear(), a field added again starts empty, whether it comes back
// at the place it held, at another, or by a prepared name; one not added
// again is absent, and a copy holds only the fields of the new fill.
TEST(FieldMapTest, FieldsAddedAfterClearStartEmpty) {
    FieldMap<std::vector<std::string>> map;
    map["Diagnosis"] = {"A01", "B02"};
    map["Procedure"] = {"X1"};
    map["ServiceLine"] = {"S1", "S2", "S3"};
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.Find("Diagnosis"), nullptr);
    EXPECT_TRUE(map["Procedure"].empty());
    EXPECT_TRUE(map[FieldName("Diagnosis")].empty());
    map["Diagnosis"].push_back("C03");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.Find("ServiceLine"), nullptr);
    const FieldMap<std::vector<std::string>> copy(map);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.at("Diagnosis"), std::vector<std::string>{"C03"});
    EXPECT_TRUE(map["ServiceLine"].empty());
    EXPECT_EQ(map.size(), 3u);
}

}  // namespace
}  // namespace korvel
