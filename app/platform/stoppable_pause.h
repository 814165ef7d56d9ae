#pragma once
// A pause that a stop request cuts short, for the loops that wait between
// two looks at a file and must end at once when the user cancels.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace timing {

// Waits for `duration`, or less when `stop` is requested first (or already
// was). Returns whether the pause ran to its end.
template <class Rep, class Period>
bool pause_for(std::chrono::duration<Rep, Period> duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies `wake`: only the end of the pause or a stop ends it.
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

} // namespace timing
