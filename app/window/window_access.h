#pragma once
// What makes the window usable from the keyboard and with a screen reader,
// and gives it the program's icon (once it has first been drawn). The controls are built first (see
// VideoConverterGUI); this then ties them together:
// - focus starts on the first control; Return and Enter press a focused
//   push button, and Convert, the window's default button, when the focus
//   is on a control that does not take Return itself;
// - every input is named after its caption, for screen readers, and the
//   status line and the bar (which Qt announces as they change) have names.

#include <QIcon>

class QWidget;
class VideoConverterGUI;

void prepare_window_access(VideoConverterGUI& gui);

// The program's icon, from the SVG built into the program.
QIcon program_icon();

// Makes `window` no larger than the available part of its screen (a high
// scale factor can make its first size too tall); call before showing it.
void fit_to_screen(QWidget& window);
