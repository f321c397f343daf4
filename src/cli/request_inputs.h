#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "cli/line_batch.h"
#include "cli/request_line.h"
#include "cli/request_source.h"

namespace korvel::cli {

// A request of the inputs and where it comes from.
struct SourcedRequest {
    std::string file;  // the input's name
    uint64_t line = 0;
    // The request as sent to the plug-in; its problem, when not empty, says
    // why it is none.
    RequestLine request;
    // What was found on reading it, although it is a request.
    std::vector<std::string> reported;
};

// The requests of the inputs that `korvel group` takes, one at a time in
// input order and made as `korvel group` makes them, for a command that
// handles requests one by one rather than in batches (BatchRun).
class RequestInputs {
  public:
    // Opens every input; throws SetupError for bad settings or inputs.
    explicit RequestInputs(const RequestSettings& settings);

    // The next request; false after the last. Waits for input on a pipe.
    // Throws SetupError when an input cannot be read.
    bool Next(SourcedRequest& request);

    const RequestRules& rules() const { return rules_; }
    const InputFiles& inputs() const { return inputs_; }

  private:
    RequestRules rules_;
    InputFiles inputs_;
    size_t input_ = 0;
    std::unique_ptr<RequestSource> source_;
    LineBatch batch_;
    std::deque<SourcedRequest> ready_;
};

}  // namespace korvel::cli
