#pragma once
// How long a conversion still needs, judged from its pace so far, and how
// that time is written.

#include <chrono>
#include <optional>
#include <string>

// The pace is not judged before the progress has been followed this long.
inline constexpr std::chrono::seconds time_left_warm_up{2};

// The longest time left told: a longer one says nothing yet of when the
// work ends.
inline constexpr std::chrono::hours longest_time_left{100};

// The time still needed when `fraction` (0..1) of the work is done,
// `elapsed` after the first progress report, which found `first_fraction`
// done: the rest at the pace between the two, in whole seconds rounded up,
// and zero once the work is all done. Nothing before the warm-up, while no
// progress has been made since the first report (the pace is unknown), or
// when the rest would take longer than `longest_time_left`.
std::optional<std::chrono::seconds> time_left(double first_fraction, double fraction,
                                              std::chrono::duration<double> elapsed);

// "m:ss" below an hour ("0:12", "59:59"), "h:mm:ss" from an hour on
// ("1:00:00"); a negative duration counts as zero.
std::string clock_text(std::chrono::seconds duration);
