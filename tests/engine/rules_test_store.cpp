#include "engine/rules_test_store.h"

#include <utility>

namespace korvel {

void PrintTo(const ValidationError& error, std::ostream* os) {
    *os << "{" << error.field << ", \"" << error.text << "\", index \"" << error.index
        << "\", code " << error.code << ", section " << error.section << "}";
}

namespace testing {

RulesTestStore::RulesTestStore(const DataFiles& files) : dir_(files) {
    store_.SetDataFileKey(kTestKey);
    loaded_ = store_.LoadAll(dir_.path());
}

EpisodeRecord MakeEpisode(FieldValues values, FieldLists lists) {
    EpisodeRecord episode;
    episode.values = std::move(values);
    episode.lists = std::move(lists);
    return episode;
}

}  // namespace testing
}  // namespace korvel
