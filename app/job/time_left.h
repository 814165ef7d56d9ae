#pragma once
// How long a download, a conversion or a batch still needs, judged from its
// pace so far, and how a job tells it.

#include "job/job_report.h"

#include <chrono>
#include <optional>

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

// Tells a report the time left of one piece of work as its progress comes
// in: the pace counts from the first value, so that a start and what was
// done before it do not count, and only a change (in whole seconds) is
// told. Not thread-safe: its owner calls it from one thread at a time.
class TimeLeftTeller {
public:
    using Clock = std::chrono::steady_clock;

    // `report` must outlive this object.
    explicit TimeLeftTeller(JobReport& report) : report_(report) {}

    // `fraction` (0..1) of the work is done at `now`.
    void progress(double fraction, Clock::time_point now = Clock::now());
    // The time left told is no longer meant (the work ended, or a phase
    // whose length is unknown began): it is taken back, when one was told.
    void take_back();

private:
    void tell(std::optional<std::chrono::seconds> left);

    JobReport& report_;
    std::optional<std::pair<Clock::time_point, double>> first_;
    std::optional<std::chrono::seconds> told_;
};
