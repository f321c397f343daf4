#include "engine/output_code_mapping.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/same_text.h"

namespace korvel {

namespace {

// The first eight bytes of a text as a number that orders as the bytes do:
// zero-padded, so that a text sorts before its own extensions.
uint64_t SortKey(std::string_view text) {
    return __builtin_bswap64(TextHead(text));
}

// A code to be sorted, with its first bytes' key. std::string orders by
// unsigned bytes, shorter first on a common prefix; equal keys leave the
// order to the texts.
struct SortedCode {
    uint64_t key;
    const std::string* text;
    bool operator<(const SortedCode& other) const {
        return key != other.key ? key < other.key : *text < *other.text;
    }
};

}  // namespace

void OutputCodeMapping::Reset() {
    bound_ = false;
    map_ = {};
}

void OutputCodeMapping::Bind(const ReferenceData& store) {
    map_ = PackedMapping(store.serviceLineToOutputCode());
    bound_ = true;
}

bool OutputCodeMapping::ApplyDominant(FieldRecord& record, GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    return ApplyDominant(record.Value("DominantServiceLine"), observer);
}

bool OutputCodeMapping::ApplyDominant(std::string& dominant, GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    const std::string* code = map_.Find(dominant);
    if (observer != nullptr) {
        observer->Mapped(Mapping::DominantOutputCode, 0, dominant, code);
    }
    if (code != nullptr) {
        dominant = *code;
    }
    return true;
}

bool OutputCodeMapping::ApplyServiceLines(EpisodeRecord& episode,
                                          GroupingObserver* observer) const {
    if (!bound_) {
        return false;
    }
    std::vector<std::string>& lines = episode.List("ServiceLine");
    if (lines.size() < 2) {
        // Nothing to sort.
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string* code = map_.Find(lines[i]);
            if (observer != nullptr) {
                observer->Mapped(Mapping::ServiceLineOutputCode, i, lines[i], code);
            }
            if (code != nullptr) {
                lines[i] = *code;
            }
        }
        return true;
    }
    // Every line nearly always has a code: the codes are then put in order
    // as pointers, and each is written to its line once. codes holds those
    // of the lines before the first without one; the lines after it take
    // theirs at once.
    boost::container::small_vector<SortedCode, 32> codes;
    codes.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string* code = map_.Find(lines[i]);
        if (observer != nullptr) {
            observer->Mapped(Mapping::ServiceLineOutputCode, i, lines[i], code);
        }
        if (code == nullptr) {
            continue;
        }
        if (codes.size() == i) {
            codes.push_back(SortedCode{SortKey(*code), code});
        } else {
            lines[i] = *code;
        }
    }
    if (codes.size() == lines.size()) {
        std::sort(codes.begin(), codes.end());
        for (size_t i = 0; i < codes.size(); ++i) {
            lines[i] = *codes[i].text;
        }
        return true;
    }
    // Some line has no code: the lines before it take theirs, and then all
    // are sorted as strings, equal ones kept each as often as it occurs.
    for (size_t i = 0; i < codes.size(); ++i) {
        lines[i] = *codes[i].text;
    }
    std::sort(lines.begin(), lines.end());
    return true;
}

}  // namespace korvel
