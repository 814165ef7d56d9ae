/*
 * Turns two fixed colour tables into Qt palettes, sets one of them on the whole application, and
 * derives the colours that controls are outlined with. A table goes through make_palette() to
 * palette_for(), and apply_appearance() hands the result to QApplication, which must exist by
 * then. The edge and focus ring colours are read back from whatever palette the caller passes, so
 * they follow the colours in use and not a setting stored here. The ring is found by measuring its
 * contrast ratio against the window colour.
 */
#include "window/appearance.h"

#include "window/contrast_style.h"

#include <algorithm>
#include <cmath>
#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The designated initialisers below must name the fields in this order, and a field left out would
// become an invalid QColor without an error. A new field also needs its line in make_palette().
struct Colours {
    QColor window, window_text, base, alternate_base, text, button, button_text, placeholder,
        disabled_text, light, midlight, mid, dark, shadow, tooltip_base, tooltip_text, accent,
        accent_text, link, link_visited;
};

// Both accents are the same blue, light enough to stand out from the dark
// window (3:1, as the switch's track when on) and dark enough for white
// text on it (4.5:1); the link colours are lighter on dark and darker on
// light backgrounds so that they stay readable. Mid is the colour of every
// control's edge (see contrast_style.h), 3:1 against the window.
const Colours DARK{
    .window = QColor(0x24, 0x24, 0x24),
    .window_text = QColor(0xe6, 0xe6, 0xe6),
    .base = QColor(0x34, 0x36, 0x38),
    .alternate_base = QColor(0x2c, 0x2e, 0x30),
    .text = QColor(0xe6, 0xe6, 0xe6),
    .button = QColor(0x3a, 0x3c, 0x3e),
    .button_text = QColor(0xe6, 0xe6, 0xe6),
    .placeholder = QColor(0xa0, 0xa0, 0xa0),
    .disabled_text = QColor(0x84, 0x84, 0x84),
    .light = QColor(0x55, 0x57, 0x59),
    .midlight = QColor(0x46, 0x48, 0x4a),
    .mid = QColor(0x6e, 0x70, 0x72),
    .dark = QColor(0x1a, 0x1a, 0x1a),
    .shadow = QColor(0x0e, 0x0e, 0x0e),
    .tooltip_base = QColor(0x34, 0x36, 0x38),
    .tooltip_text = QColor(0xe6, 0xe6, 0xe6),
    .accent = QColor(0x25, 0x76, 0xb8),
    .accent_text = QColor(0xff, 0xff, 0xff),
    .link = QColor(0x6c, 0xb4, 0xf0),
    .link_visited = QColor(0xa8, 0x9c, 0xf0),
};

// Mid is darker than Dark here, because the edge colour has to reach 3:1 against the window: 0x84
// on 0xeb gives about 3.1:1, while 0x9a would give about 2.4:1.
const Colours LIGHT{
    .window = QColor(0xeb, 0xeb, 0xeb),
    .window_text = QColor(0x1c, 0x1c, 0x1c),
    .base = QColor(0xff, 0xff, 0xff),
    .alternate_base = QColor(0xf3, 0xf3, 0xf3),
    .text = QColor(0x1c, 0x1c, 0x1c),
    .button = QColor(0xf7, 0xf7, 0xf7),
    .button_text = QColor(0x1c, 0x1c, 0x1c),
    .placeholder = QColor(0x6e, 0x6e, 0x6e),
    .disabled_text = QColor(0x80, 0x80, 0x80),
    .light = QColor(0xff, 0xff, 0xff),
    .midlight = QColor(0xe0, 0xe0, 0xe0),
    .mid = QColor(0x84, 0x84, 0x84),
    .dark = QColor(0x9a, 0x9a, 0x9a),
    .shadow = QColor(0x50, 0x50, 0x50),
    .tooltip_base = QColor(0xff, 0xff, 0xf2),
    .tooltip_text = QColor(0x1c, 0x1c, 0x1c),
    .accent = QColor(0x25, 0x76, 0xb8),
    .accent_text = QColor(0xff, 0xff, 0xff),
    .link = QColor(0x14, 0x5a, 0x9c),
    .link_visited = QColor(0x5a, 0x3c, 0x9c),
};

// setColor() without a group writes the active, inactive and disabled colours alike, so the
// disabled overrides have to come last or they would be overwritten.
QPalette make_palette(const Colours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.window_text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternate_base);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.button_text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x5a, 0x5a));
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.midlight);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::ToolTipBase, c.tooltip_base);
    p.setColor(QPalette::ToolTipText, c.tooltip_text);
    p.setColor(QPalette::Highlight, c.accent);
    p.setColor(QPalette::HighlightedText, c.accent_text);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link_visited);

    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabled_text);
    // Disabled buttons and fields take the window's colour and so lose their fill; their edge,
    // Mid, stays.
    p.setColor(QPalette::Disabled, QPalette::Button, c.window);
    p.setColor(QPalette::Disabled, QPalette::Base, c.window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.disabled_text);
    return p;
}

} // namespace

// Any value other than dark gets the light palette.
QPalette palette_for(Appearance appearance) {
    return make_palette(appearance == Appearance::dark ? DARK : LIGHT);
}

void apply_appearance(Appearance appearance) {
    // The style is installed on the first call; later calls find it in place and change the
    // palette alone. The palette is set after the style, since a change of style may reset it.
    if (qobject_cast<ContrastStyle*>(QApplication::style()) == nullptr)
        QApplication::setStyle(new ContrastStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setPalette(palette_for(appearance));
}

namespace {

// Undoes the sRGB transfer curve for a channel from 0 to 1: a straight line near black, a power
// curve above. For example 0x24 is 0.141 and gives about 0.018.
double linear_channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored.
double relative_luminance(const QColor& colour) {
    return 0.2126 * linear_channel(colour.redF()) + 0.7152 * linear_channel(colour.greenF()) +
           0.0722 * linear_channel(colour.blueF());
}

} // namespace

// The order of the two colours does not matter. The 0.05 keeps the divisor above zero: black and
// white give 1.05 / 0.05 = 21.
double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor edge_colour(const QPalette& palette) {
    return palette.color(QPalette::Mid);
}

QColor focus_ring_colour(const QPalette& palette) {
    // The accent, made lighter on a dark window and darker on a light one
    // until it stands out clearly, also from a button filled with the
    // accent itself.
    constexpr double WANTED = 4.5;
    const QColor window = palette.color(QPalette::Window);
    const bool dark_window = window.lightnessF() < 0.5;
    QColor ring = palette.color(QPalette::Highlight).toHsl();
    // The accent starts at about 3.2:1 on the dark window and 4.0:1 on the light one, so both
    // palettes need some steps. A hundred steps of 0.01 span the whole lightness range, so the
    // loop ends even for a palette where no lightness reaches the wanted ratio.
    for (int step = 0; step < 100 && contrast_ratio(ring, window) < WANTED; ++step) {
        const float step_by = dark_window ? 0.01F : -0.01F;
        const float next = std::clamp(ring.lightnessF() + step_by, 0.0F, 1.0F);
        // Hue and saturation are kept, so the ring remains a shade of the accent.
        ring.setHslF(ring.hslHueF(), ring.hslSaturationF(), next);
    }
    return ring.toRgb();
}
