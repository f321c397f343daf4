#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/korvel_command.h"

namespace korvel::testing {

// The two demo releases, data/demo and data/demo-next, each encrypted with
// its own key into a temporary directory.
class ReleaseFixture {
  public:
    ReleaseFixture() {
        for (const auto& [source, key, target] :
             {Release{"data/demo", "data/demo/demo.key", oldData()},
              Release{"data/demo-next", "data/demo-next/demo-next.key", newData()}}) {
            const CommandResult encrypted = KorvelCommand().Run(
                {"data", "encrypt", "--key-file", Source(key), Source(source), target});
            if (encrypted.exitStatus != 0) {
                ADD_FAILURE() << encrypted.err;
            }
        }
    }

    static std::string Source(const std::string& path) {
        return std::string(KORVEL_SOURCE_DIR) + "/" + path;
    }
    static std::string Spells() { return Source("data/demo/spells.jsonl"); }
    static std::string OldKey() { return Source("data/demo/demo.key"); }
    static std::string NewKey() { return Source("data/demo-next/demo-next.key"); }

    const TempDir& dir() const { return dir_; }
    std::string oldData() const { return dir_.File("old"); }
    std::string newData() const { return dir_.File("new"); }

    // korvel compare of the two releases (or of the old one with itself).
    CommandResult Compare(std::vector<std::string> arguments, const std::string& input = {},
                          bool withItself = false) const {
        std::vector<std::string> all = {"compare",
                                        "--old",
                                        oldData(),
                                        "--old-key-file",
                                        OldKey(),
                                        "--new",
                                        withItself ? oldData() : newData(),
                                        "--new-key-file",
                                        withItself ? OldKey() : NewKey()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return KorvelCommand().Run(all, input);
    }

    // korvel group with one release.
    CommandResult Group(bool next, std::vector<std::string> arguments) const {
        std::vector<std::string> all = {"group", "--data", next ? newData() : oldData(),
                                        "--key-file", next ? NewKey() : OldKey()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return KorvelCommand().Run(all);
    }

  private:
    struct Release {
        std::string source, key, target;
    };
    TempDir dir_;
};

}  // namespace korvel::testing
