/*
 * Extrapolates the time left linearly from the first progress report and passes on only values
 * that differ from the last one told.
 */
#include "job/time_left.h"

#include <cmath>

std::optional<std::chrono::seconds> time_left(double first_fraction, double fraction,
                                              std::chrono::duration<double> elapsed) {
    if (!(elapsed >= time_left_warm_up))
        return std::nullopt;
    if (fraction >= 1)
        return std::chrono::seconds(0);
    const double progressed = fraction - first_fraction;
    // Written negated so that NaN stops here too, as does a zero divisor.
    if (!(progressed > 0))
        return std::nullopt;
    // From 0.25 to 0.5 in 10 s: 10 * 0.5 / 0.25 = 20 s.
    const double rest = elapsed.count() * (1 - fraction) / progressed;
    // Also false for NaN and infinity.
    if (!(rest <= std::chrono::duration<double>(longest_time_left).count()))
        return std::nullopt;
    return std::chrono::seconds(static_cast<long long>(std::ceil(rest)));
}

void TimeLeftTeller::progress(double fraction, Clock::time_point now) {
    if (!first_)
        first_.emplace(now, fraction);
    tell(time_left(first_->second, fraction, now - first_->first));
}

void TimeLeftTeller::take_back() {
    tell(std::nullopt);
}

void TimeLeftTeller::tell(std::optional<std::chrono::seconds> left) {
    // told_ starts empty, so taking back before anything was told reports nothing.
    if (left == told_)
        return;
    told_ = left;
    report_.time_left(left);
}
