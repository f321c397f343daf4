#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/code_table.h"
#include "refdata/reference_data.h"

namespace korvel {

// A service-line map of the store packed for probing: its codes in a code
// table, each leading to its mapped text where the store keeps it. Every
// episode probes these maps several times, and the store's own table hashes
// each code byte by byte before it compares strings. The store must outlive
// it.
class PackedMapping {
  public:
    PackedMapping() = default;
    explicit PackedMapping(const ServiceLineMap& map) {
        mapped_.reserve(map.size());
        codes_.Reserve(map.size());
        for (const auto& [code, text] : map) {
            codes_[code] = static_cast<uint32_t>(mapped_.size());
            mapped_.push_back(&text);
        }
        empty_ = Probe({});
    }

    // The text the code maps to, or null when the map lacks the code. Most
    // episodes have no dominant service line, and the empty code's answer
    // is kept rather than probed for.
    const std::string* Find(std::string_view code) const {
        return code.empty() ? empty_ : Probe(code);
    }

  private:
    const std::string* Probe(std::string_view code) const {
        const uint32_t* at = codes_.Find(code);
        return at != nullptr ? mapped_[*at] : nullptr;
    }

    CodeTable<uint32_t> codes_;
    std::vector<const std::string*> mapped_;
    const std::string* empty_ = nullptr;  // what the empty code maps to
};

}  // namespace korvel
