/*
 * Decides whether an output stopped short of its source, and words that for the user.
 */
#include "job/source_end.h"

#include "job/job_texts.h"
#include "platform/clock_text.h"

#include <cmath>

namespace {

constexpr double tolerated_seconds = 0.5;
constexpr double tolerated_share = 0.02;

} // namespace

bool ended_early(std::optional<double> duration, double reached) {
    // Written as a negation so that NaN is refused too.
    if (!duration || !(*duration > 0) || !std::isfinite(*duration))
        return false;
    // Both limits must be exceeded: of 10 s, more than 0.5 s must be missing; of 100 s, more than
    // 2 s.
    const double missing = *duration - reached;
    return missing > tolerated_seconds && missing > tolerated_share * *duration;
}

std::string ended_early_text(double duration, double reached) {
    const auto whole = [](double seconds) {
        return std::chrono::seconds(static_cast<long long>(seconds));
    };
    // 3.9 of 10.2 seconds becomes 3 of 10: the time reached is never rounded up.
    return job_texts::ended_early(clock_text(whole(std::floor(std::max(reached, 0.0)))),
                                  clock_text(whole(std::round(duration))));
}

std::string readable_part_line(const std::string& output_path) {
    return job_texts::readable_part(output_path);
}
