/*
 * Checks what pause_for returns: true when the full time passed, false when a stop ended it. The
 * stop is left out, requested beforehand, or requested by a second thread.
 */
#include "platform/stoppable_pause.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {
using namespace std::chrono_literals;

TEST(StoppablePause, WithoutAStopRunsToItsEnd) {
    EXPECT_TRUE(timing::pause_for(10ms, std::stop_token{}));
    std::stop_source never;
    EXPECT_TRUE(timing::pause_for(10ms, never.get_token()));
}

TEST(StoppablePause, AStopRequestedBeforeEndsItAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(timing::pause_for(1h, stop.get_token()));
}

TEST(StoppablePause, AStopDuringThePauseCutsItShort) {
    std::stop_source stop;
    std::atomic<bool> pausing{false};
    std::jthread stopper([&] {
        while (!pausing)
            std::this_thread::yield();
        stop.request_stop();
    });
    // The stopper spins on this flag, so its request comes about when the pause begins.
    pausing = true;
    // Would last an hour; only the stop can end it.
    EXPECT_FALSE(timing::pause_for(1h, stop.get_token()));
}

} // namespace
