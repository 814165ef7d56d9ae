// Durations as the user reads them.

#include "platform/clock_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct ClockCase {
    std::chrono::seconds duration;
    std::string text;
};

TEST(ClockText, MinutesAndSecondsThenHours) {
    // Hours appear only from 3600 s on, the leading field has no padding and later ones have two
    // digits: 6300 s is 1 h 45 min, so "1:45:00". Negative durations read as zero.
    for (const ClockCase& c :
         {ClockCase{0s, "0:00"}, ClockCase{12s, "0:12"}, ClockCase{61s, "1:01"},
          ClockCase{3599s, "59:59"}, ClockCase{3600s, "1:00:00"}, ClockCase{6300s, "1:45:00"},
          ClockCase{36061s, "10:01:01"}, ClockCase{-5s, "0:00"}})
        EXPECT_EQ(clock_text(c.duration), c.text) << c.duration.count() << " s";
}

} // namespace
