/*
 * Draws a checkable button as a track, a knob and a text, all measured from the current font. The
 * size hint and the painting use the same helpers and spacing constants, so what is drawn fits the
 * size asked of the layout. The focus handler records how the focus arrived, and painting combines
 * that with the button's checked, enabled and hover state.
 */
#include "window/toggle_switch.h"

#include "window/appearance.h"

#include <algorithm>
#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {

// Room around the track for the focus ring.
constexpr int RING = 3;
// Between the track and the text.
constexpr int SPACING = 8;
// Between the track's edge and the knob.
constexpr int KNOB_INSET = 3;

int track_height(const QFontMetrics& metrics) {
    return std::max(18, metrics.height() + 2);
}

// A font height of 20 gives a track 22 high and 42 wide. The knob is then 16 across, and its left
// edge moves from 3 to 23 within the track.
int track_width(const QFontMetrics& metrics) {
    return track_height(metrics) * 2 - 2;
}

} // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Has Qt repaint when the pointer enters or leaves, which the hover colour in paintEvent
    // depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int width =
        RING + track_width(metrics) + RING + SPACING + metrics.horizontalAdvance(text()) + RING;
    const int height = std::max(track_height(metrics) + 2 * RING, metrics.height());
    return {width, height};
}

QSize ToggleSwitch::minimumSizeHint() const {
    return sizeHint();
}

QRect ToggleSwitch::track_rect() const {
    const QFontMetrics metrics = fontMetrics();
    const int height = track_height(metrics);
    return {RING, (this->height() - height) / 2, track_width(metrics), height};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Assigned anew whenever focus arrives, so the mark of an earlier Tab does not outlast a
    // return by mouse.
    keyboard_focus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    if (!isEnabled())
        painter.setOpacity(0.5);

    const QRectF track = track_rect();
    const qreal radius = track.height() / 2;
    QColor track_colour =
        isChecked() ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid);
    // A light track is darkened and a dark one lightened, so the hover shows against either kind
    // of palette.
    if (underMouse() && isEnabled()) {
        track_colour =
            track_colour.lightness() > 128 ? track_colour.darker(110) : track_colour.lighter(125);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(track_colour);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 2 * KNOB_INSET;
    const qreal knob_x =
        isChecked() ? track.right() - KNOB_INSET - knob : track.left() + KNOB_INSET;
    painter.setBrush(QColor(0xf4, 0xf4, 0xf4));
    painter.drawEllipse(QRectF(knob_x, track.top() + KNOB_INSET, knob, knob));

    if (hasFocus() && keyboard_focus_) {
        QPen ring(focus_ring_colour(colours));
        ring.setWidthF(1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // The outline lies 2 pixels outside the track and half the pen adds 0.75, which stays
        // within the 3 pixels of RING.
        const QRectF outline = track.adjusted(-2, -2, 2, 2);
        painter.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);
    }

    // QRect::right() is the last column inside the track, hence the 1. The text then starts where
    // sizeHint counted it, after a second RING and the spacing.
    const int text_left = track_rect().right() + 1 + RING + SPACING;
    const QRect text_area(text_left, 0, width() - text_left, height());
    style()->drawItemText(&painter, text_area, Qt::AlignLeft | Qt::AlignVCenter, colours,
                          isEnabled(), text(), QPalette::WindowText);
}
