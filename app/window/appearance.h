#pragma once
// The program's two appearances: Qt's Fusion style with a dark or a light
// palette, both with a blue accent for selections, links and focus. They
// are process-wide settings of the QApplication.

#include <QPalette>

enum class Appearance { dark, light };

QPalette palette_for(Appearance appearance);

// Switches the whole application to `appearance`; controls made before and
// after follow it.
void apply_appearance(Appearance appearance);

// The contrast ratio of the Web Content Accessibility Guidelines (WCAG 2),
// from 1 (the same luminance) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// The colours the program's style draws controls' edges and the keyboard
// focus ring with, for controls painted with `palette`.
QColor edge_colour(const QPalette& palette);
QColor focus_ring_colour(const QPalette& palette);
