#pragma once

#include <stdexcept>

namespace korvel::cli {

// The exit statuses of the korvel command.
enum ExitStatus : int {
    kExitOk = 0,
    // Some input lines were not requests (they still got an output line).
    kExitSomeLinesNotRequests = 1,
    // `data check`: preparation would fail with this data directory.
    kExitCheckFailed = 1,
    // Usage errors and set-up errors: bad options, no key, no plug-in, data
    // that does not prepare, output that cannot be written.
    kExitSetupError = 2,
};

// A set-up error with the message to show; main turns it into exit status 2.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvel::cli
