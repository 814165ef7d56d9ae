#include "job/time_left.h"

#include <cmath>
#include <cstdio>

std::optional<std::chrono::seconds> time_left(double first_fraction, double fraction,
                                              std::chrono::duration<double> elapsed) {
    if (!(elapsed >= time_left_warm_up))
        return std::nullopt;
    if (fraction >= 1)
        return std::chrono::seconds(0);
    const double progressed = fraction - first_fraction;
    if (!(progressed > 0))
        return std::nullopt;
    const double rest = elapsed.count() * (1 - fraction) / progressed;
    // Also false for NaN and infinity.
    if (!(rest <= std::chrono::duration<double>(longest_time_left).count()))
        return std::nullopt;
    return std::chrono::seconds(static_cast<long long>(std::ceil(rest)));
}

std::string clock_text(std::chrono::seconds duration) {
    const long long total = duration.count() < 0 ? 0 : duration.count();
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}
