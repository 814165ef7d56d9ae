// The two palettes: readable texts and a blue accent in both.

#include "window/appearance.h"

#include <cmath>
#include <gtest/gtest.h>
#include <QColor>
#include <QPalette>

namespace {

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast ratio of the Web Content Accessibility Guidelines.
double contrast(const QColor& a, const QColor& b) {
    // The lighter colour goes on top whichever argument it is, so the order of the two does not
    // matter. White on black gives 1.05 / 0.05 = 21, equal colours give 1, and the added 0.05
    // keeps black from dividing by zero.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One line of the table below: two roles of one colour group and the lowest contrast accepted
// between them.
struct Pair {
    const char* name;
    QPalette::ColorGroup group;
    QPalette::ColorRole foreground;
    QPalette::ColorRole background;
    double at_least;
};

} // namespace

// Outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of its
// argument's type.
void PrintTo(Appearance appearance, std::ostream* out) {
    *out << (appearance == Appearance::dark ? "dark" : "light");
}

namespace {

class Palettes : public ::testing::TestWithParam<Appearance> {};

TEST_P(Palettes, TextsAreReadableAndTheAccentIsBlue) {
    const QPalette p = palette_for(GetParam());
    const Pair pairs[] = {
        {"window text", QPalette::Active, QPalette::WindowText, QPalette::Window, 7.0},
        {"entry text", QPalette::Active, QPalette::Text, QPalette::Base, 7.0},
        {"list's other rows", QPalette::Active, QPalette::Text, QPalette::AlternateBase, 7.0},
        {"list's selected row, the list not focused", QPalette::Inactive, QPalette::HighlightedText,
         QPalette::Highlight, 4.5},
        {"button text", QPalette::Active, QPalette::ButtonText, QPalette::Button, 7.0},
        {"placeholder", QPalette::Active, QPalette::PlaceholderText, QPalette::Base, 4.5},
        {"selection", QPalette::Active, QPalette::HighlightedText, QPalette::Highlight, 4.5},
        {"link", QPalette::Active, QPalette::Link, QPalette::Window, 4.5},
        {"tooltip", QPalette::Active, QPalette::ToolTipText, QPalette::ToolTipBase, 7.0},
        {"disabled button", QPalette::Disabled, QPalette::ButtonText, QPalette::Button, 3.0},
        {"switch track when off", QPalette::Active, QPalette::Mid, QPalette::Window, 3.0},
        {"switch track when on", QPalette::Active, QPalette::Highlight, QPalette::Window, 3.0},
        {"default button text", QPalette::Active, QPalette::HighlightedText, QPalette::Highlight,
         4.5},
    };
    // The trace puts the pair's name into a failure, which would otherwise show two numbers alone.
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        EXPECT_GE(
            contrast(p.color(pair.group, pair.foreground), p.color(pair.group, pair.background)),
            pair.at_least);
    }

    // What the program's style draws edges and the focus ring with; the
    // window's own test measures them as painted.
    const QColor window = p.color(QPalette::Window);
    EXPECT_GE(contrast(edge_colour(p), window), 3.0);
    EXPECT_GE(contrast(focus_ring_colour(p), window), 3.0);
    // The program's own formula has to agree with the one written out above.
    EXPECT_DOUBLE_EQ(contrast_ratio(edge_colour(p), window), contrast(edge_colour(p), window));

    // Hue is in degrees and is -1 for a grey, so a colourless accent fails the lower bound.
    // Saturation runs from 0 to 255.
    for (const auto role : {QPalette::Highlight, QPalette::Link}) {
        const QColor accent = p.color(role);
        EXPECT_GE(accent.hslHue(), 195);
        EXPECT_LE(accent.hslHue(), 235);
        EXPECT_GE(accent.hslSaturation(), 120);
    }
}

// Lightness runs from 0 to 255: the dark window stays in the lowest quarter.
TEST(Appearances, DarkIsDarkAndLightIsLight) {
    EXPECT_LT(palette_for(Appearance::dark).color(QPalette::Window).lightness(), 64);
    EXPECT_GT(palette_for(Appearance::light).color(QPalette::Window).lightness(), 200);
}

INSTANTIATE_TEST_SUITE_P(BothAppearances, Palettes,
                         ::testing::Values(Appearance::dark, Appearance::light),
                         [](const ::testing::TestParamInfo<Appearance>& param_info) {
                             return param_info.param == Appearance::dark ? "Dark" : "Light";
                         });

} // namespace
