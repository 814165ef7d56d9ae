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
