#pragma once
// Durations as a clock shows them, for the user: the time left on the bar,
// and the times of a source that ended early.

#include <chrono>
#include <string>

// "m:ss" below an hour ("0:12", "59:59"), "h:mm:ss" from an hour on
// ("1:00:00"); a negative duration counts as zero.
std::string clock_text(std::chrono::seconds duration);
