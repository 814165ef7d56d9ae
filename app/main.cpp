// Start-up: the window, its controller and the event loop. Closing the
// window ends the program.
#include "dialogs.h"
#include "gui.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    QtDialogs dialogs;
    VideoConverterGUI gui(&window, dialogs);
    window.show();
    return QApplication::exec();
}
