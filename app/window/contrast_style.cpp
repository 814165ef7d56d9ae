#include "window/contrast_style.h"

#include "window/appearance.h"

#include <QComboBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTreeView>

namespace {

// Corner radius of the edges, as Fusion's.
constexpr qreal RADIUS = 2.0;

// An outline of `width` pixels just inside `rect`, on whole pixels so that
// its straight parts have exactly `colour`.
void draw_outline(QPainter& painter, const QRect& rect, const QColor& colour, int width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour);
    pen.setWidth(width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = width / 2.0;
    painter.drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), RADIUS, RADIUS);
    painter.restore();
}

// The edge, or the two-pixel focus ring in its place.
void draw_edge(QPainter& painter, const QStyleOption& option, bool focused) {
    if (focused)
        draw_outline(painter, option.rect, focus_ring_colour(option.palette), 2);
    else
        draw_outline(painter, option.rect, edge_colour(option.palette), 1);
}

bool keyboard_focus(const QStyleOption& option) {
    return option.state.testFlag(QStyle::State_HasFocus) &&
           option.state.testFlag(QStyle::State_KeyboardFocusChange);
}

bool flat_button(const QStyleOption& option) {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(&option);
    return button != nullptr && button->features.testFlag(QStyleOptionButton::Flat);
}

// The window's default button (Convert), while it can be pressed.
bool default_button(const QStyleOption& option) {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(&option);
    return button != nullptr && button->features.testFlag(QStyleOptionButton::DefaultButton) &&
           option.state.testFlag(QStyle::State_Enabled);
}

// A default button is filled with the accent, plain, a little darker when
// hovered or pressed (so its text only gains contrast).
void draw_accent_panel(QPainter& painter, const QStyleOption& option) {
    QColor fill = option.palette.color(QPalette::Highlight);
    if (option.state.testFlag(QStyle::State_Sunken))
        fill = fill.darker(120);
    else if (option.state.testFlag(QStyle::State_MouseOver))
        fill = fill.darker(108);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(option.rect), RADIUS, RADIUS);
    painter.restore();
}

// A list in the window (not the popup of a menu), whose frame is its edge.
bool framed_list(const QWidget* widget) {
    return qobject_cast<const QTreeView*>(widget) != nullptr &&
           widget->window()->windowType() != Qt::Popup;
}

} // namespace

ContrastStyle::ContrastStyle(QStyle* base) : QProxyStyle(base) {}

void ContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    switch (element) {
    case PE_FrameLineEdit:
        // A line edit shows its focus however it came there, as in Fusion.
        draw_edge(*painter, *option, option->state.testFlag(State_HasFocus));
        return;
    case PE_PanelButtonCommand:
        // Fusion's panel (Fusion also draws menus with it), then the edge
        // over its own.
        if (default_button(*option))
            draw_accent_panel(*painter, *option);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (!flat_button(*option))
            draw_edge(*painter, *option, keyboard_focus(*option));
        return;
    case PE_Frame:
        // A list shows its focus on its edge however it came there, as a
        // line edit does.
        if (framed_list(widget)) {
            draw_edge(*painter, *option, widget->hasFocus());
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    case PE_FrameFocusRect:
        // Buttons and menus show their focus with the ring on their edge.
        if (qobject_cast<const QPushButton*>(widget) != nullptr ||
            qobject_cast<const QComboBox*>(widget) != nullptr)
            return;
        if (option->state.testFlag(State_KeyboardFocusChange))
            draw_outline(*painter, option->rect, focus_ring_colour(option->palette), 1);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void ContrastStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element == CE_PushButtonLabel && default_button(*option)) {
        QStyleOptionButton on_accent = *qstyleoption_cast<const QStyleOptionButton*>(option);
        on_accent.palette.setColor(QPalette::ButtonText,
                                   option->palette.color(QPalette::HighlightedText));
        QProxyStyle::drawControl(element, &on_accent, painter, widget);
        return;
    }
    switch (element) {
    case CE_ProgressBarGroove:
        // The track is the entry colour; its edge comes last (below).
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.base());
        painter->drawRoundedRect(QRectF(option->rect), RADIUS, RADIUS);
        painter->restore();
        return;
    case CE_ProgressBar:
        // Fusion's fill shades the track's border, so the edge goes on top.
        QProxyStyle::drawControl(element, option, painter, widget);
        draw_edge(*painter, *option, false);
        return;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

int ContrastStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
    // Room for the two-pixel focus ring on a list's edge.
    if (metric == PM_DefaultFrameWidth && framed_list(widget))
        return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
