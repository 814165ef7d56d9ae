/*
 * Splits a duration into hours, minutes and seconds by division and remainder.
 */
#include "platform/clock_text.h"

#include <cstdio>

std::string clock_text(std::chrono::seconds duration) {
    const long long total = duration.count() < 0 ? 0 : duration.count();
    const long long hours = total / 3600;
    // 3725 seconds are 62 whole minutes, and 62 % 60 leaves 2: "1:02:05".
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}
