// The progress bar: a fraction with its percentage, or the busy animation.

#include "window/progress_bar.h"

#include <functional>
#include <gtest/gtest.h>
#include <QProgressBar>
#include <string>

namespace {

// Each row is a script of calls on a fresh bar and the state expected after the last of them. One
// test body checks every row, so a new behaviour usually needs only a new row. The rows fill these
// fields by position, so a field added or moved here shifts the values in all of them.
struct BarCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters and digits.
    const char* name;
    std::function<void(ProgressBar&)> steps;
    // What value() returns afterwards, already clamped: set_value(1.7) is expected back as 1.0.
    double value;
    bool animating;
    // What the Qt bar shows.
    bool busy;
    double fill; // fraction filled when not busy
    bool text_visible;
    std::string text;
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure, not the
// raw bytes of the struct.
void PrintTo(const BarCase& c, std::ostream* out) {
    *out << c.name;
}

class Bars : public ::testing::TestWithParam<BarCase> {};

TEST_P(Bars, ShowsWhatItWasToldTo) {
    const BarCase& c = GetParam();
    ProgressBar bar;
    c.steps(bar);

    EXPECT_DOUBLE_EQ(bar.value(), c.value);
    EXPECT_EQ(bar.animating(), c.animating);
    const QProgressBar& shown = bar.bar();
    // A QProgressBar whose minimum and maximum are both 0 draws the busy animation.
    EXPECT_EQ(shown.minimum() == 0 && shown.maximum() == 0, c.busy);
    if (!c.busy) {
        // Measured against the bar's own range, so the number of steps is free as long as it is
        // fine enough: 0.3337 may land on 0.334, but a bar of 100 steps would show 0.33 and miss
        // by 0.004. A busy bar has a range of 0 and would divide by zero.
        EXPECT_NEAR(double(shown.value() - shown.minimum()) / (shown.maximum() - shown.minimum()),
                    c.fill, 1e-3);
    }
    EXPECT_EQ(shown.isTextVisible(), c.text_visible);
    if (c.text_visible) {
        EXPECT_EQ(shown.text().toStdString(), c.text);
    }
}

using M = ProgressBar::Mode;

INSTANTIATE_TEST_SUITE_P(
    ModesAndValues, Bars,
    ::testing::Values(
        BarCase{"NewBarIsEmpty", [](ProgressBar&) {}, 0.0, false, false, 0.0, true, "0%"},
        BarCase{"QuarterShowsItsPercentage", [](ProgressBar& b) { b.set_value(0.25); }, 0.25, false,
                false, 0.25, true, "25%"},
        BarCase{"FractionsFillSmoothly", [](ProgressBar& b) { b.set_value(0.3337); }, 0.3337, false,
                false, 0.334, true, "33%"},
        BarCase{"AboveOneIsFull", [](ProgressBar& b) { b.set_value(1.7); }, 1.0, false, false, 1.0,
                true, "100%"},
        BarCase{"BelowZeroIsEmpty",
                [](ProgressBar& b) {
                    // Fills the bar first, so that the clamp to 0 can be told from a call that was
                    // ignored.
                    b.set_value(0.5);
                    b.set_value(-0.2);
                },
                0.0, false, false, 0.0, true, "0%"},
        BarCase{"IndeterminateStartedIsBusy",
                [](ProgressBar& b) {
                    b.set_mode(M::indeterminate);
                    b.start();
                },
                0.0, true, true, 0.0, false, ""},
        BarCase{"BusyBarKeepsAnimatingWhenAValueArrives",
                [](ProgressBar& b) {
                    b.set_mode(M::indeterminate);
                    b.start();
                    b.set_value(0.5);
                },
                0.5, true, true, 0.0, false, ""},
        BarCase{"StoppedIndeterminateShowsTheValueSetAfterwards",
                [](ProgressBar& b) {
                    b.set_mode(M::indeterminate);
                    b.start();
                    b.stop();
                    // The mode is still indeterminate after stop(), so the bar fills but its text
                    // stays hidden.
                    b.set_value(1.0);
                },
                1.0, false, false, 1.0, false, ""},
        BarCase{"BackToDeterminateAfterTheAnimation",
                [](ProgressBar& b) {
                    b.set_mode(M::indeterminate);
                    b.start();
                    b.stop();
                    b.set_mode(M::determinate);
                    b.set_value(0.0);
                },
                0.0, false, false, 0.0, true, "0%"},
        BarCase{"TimeLeftFollowsThePercentage",
                [](ProgressBar& b) {
                    b.set_value(0.42);
                    b.set_time_left(std::chrono::seconds(12));
                },
                0.42, false, false, 0.42, true, "42% \u00B7 0:12 left"},
        BarCase{"TimeLeftOverAnHour",
                [](ProgressBar& b) {
                    b.set_value(0.05);
                    // 3725 s is 3600 + 2 * 60 + 5, hence 1:02:05, with the minutes padded to two
                    // digits.
                    b.set_time_left(std::chrono::seconds(3725));
                },
                0.05, false, false, 0.05, true, "5% \u00B7 1:02:05 left"},
        BarCase{"NoTimeLeftIsThePercentageAlone",
                [](ProgressBar& b) {
                    b.set_value(0.42);
                    b.set_time_left(std::chrono::seconds(12));
                    b.set_time_left(std::nullopt);
                },
                0.42, false, false, 0.42, true, "42%"},
        BarCase{"ANewModeTakesTheTimeLeftBack",
                [](ProgressBar& b) {
                    b.set_value(0.42);
                    b.set_time_left(std::chrono::seconds(12));
                    // The bar is determinate already; setting the same mode still drops the time
                    // left and keeps the value.
                    b.set_mode(M::determinate);
                },
                0.42, false, false, 0.42, true, "42%"},
        BarCase{"BusyBarShowsNoTimeLeft",
                [](ProgressBar& b) {
                    b.set_mode(M::indeterminate);
                    b.start();
                    b.set_time_left(std::chrono::seconds(12));
                },
                0.0, true, true, 0.0, false, ""}),
    [](const ::testing::TestParamInfo<BarCase>& param_info) { return param_info.param.name; });

} // namespace
