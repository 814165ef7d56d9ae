#pragma once
// A tooltip that shows an outside text (paths, a tool's message) exactly as
// written. Tooltips guess the text format, and a text that looks like markup
// would be drawn as rich text; escaped inside a paragraph that keeps its line
// breaks, every character shows as written.

#include <QString>

inline QString plain_tooltip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
