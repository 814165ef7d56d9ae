/*
 * Paints a text on one line, shortened to fit, by working out the line afresh from text() for each
 * paint, size hint and tooltip, so no cached copy can go stale when the text, font or width
 * changes.
 */
#include "window/elided_label.h"

#include "window/plain_tooltip.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode elide_mode, QWidget* parent)
    : QLabel(parent), elide_mode_(elide_mode) {
    // Set before the text, since QLabel's default format would guess whether a text holding tags
    // is markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

QString ElidedLabel::one_line() const {
    QString line = text();
    // Replaced one for one, so "a\r\nb" is painted with two spaces between its letters.
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return line;
}

QString ElidedLabel::displayed_text() const {
    return fontMetrics().elidedText(one_line(), elide_mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(one_line()) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return {metrics.averageCharWidth() * 4 + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // Swaps left and right in a right-to-left layout, which drawItemText does not do itself.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(align), palette(), isEnabled(),
                          displayed_text(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString shown = displayed_text();
        // Compared with the unflattened text, so one with line breaks gets the tooltip even when
        // it fits the width.
        if (shown != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain_tooltip(text()),
                               this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}
