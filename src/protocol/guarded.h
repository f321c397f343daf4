#pragma once

namespace korvel {

// Runs the call and answers the fallback if anything is thrown: the guard of
// every entry a host reaches, the exports and the operations of IProcessor.
template <typename Result, typename Call>
Result Guarded(Result fallback, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

}  // namespace korvel
