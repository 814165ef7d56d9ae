#pragma once
// The program's style: Fusion, with the edges of line edits, menus, buttons,
// the progress bar's track and the list of files drawn in edge_colour() and
// the keyboard focus in focus_ring_colour() (see appearance.h), both clearly
// visible against the window. Fusion's own edges are a shade of the window
// colour, too faint to find the controls by.

#include <QProxyStyle>

class ContrastStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of `base`.
    explicit ContrastStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
