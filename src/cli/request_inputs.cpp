#include "cli/request_inputs.h"

#include <cstring>

#include "cli/exit_status.h"
#include "cli/group_workers.h"

namespace korvel::cli {

RequestInputs::RequestInputs(const RequestSettings& settings)
    : rules_(settings), inputs_(settings.inputs) {}

bool RequestInputs::Next(SourcedRequest& request) {
    while (ready_.empty()) {
        if (input_ == inputs_.inputs().size()) {
            return false;
        }
        const InputFiles::Input& input = inputs_.inputs()[input_];
        if (!source_) {
            source_ = RequestSource::Open(fileno(input.stream), input.name, rules_);
        }
        const RequestSource::Result result = source_->Next(batch_, [] { return true; });
        if (result == RequestSource::Result::kInterrupted) {
            return false;
        }
        if (result == RequestSource::Result::kError) {
            throw SetupError("cannot read " + input.name + ": " + std::strerror(source_->error()));
        }
        if (result != RequestSource::Result::kBatch) {
            source_.reset();
            ++input_;
            continue;
        }
        batch_.lines = 0;
        batch_.problems.clear();
        JudgeLines(batch_, rules_, [&](RequestLine& judged) {
            SourcedRequest next{input.name, batch_.LineOf(batch_.lines), std::move(judged), {}};
            // What the source noted on this request came before it.
            for (const LineBatch::Problem& problem : batch_.problems) {
                next.reported.push_back(problem.reason);
            }
            batch_.problems.clear();
            ready_.push_back(std::move(next));
            ++batch_.lines;
        });
    }
    request = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

}  // namespace korvel::cli
