// Start-up: the window, its controller and the event loop. Closing the
// window, or SIGINT, SIGTERM or SIGHUP, ends the program: a running job is
// stopped first, its child processes with it, and what it had begun to
// write is removed.
#include "job/job_queue.h"
#include "platform/child_guard.h"
#include "window/dialogs.h"
#include "window/font_configuration.h"
#include "window/gui.h"
#include "window/source_selection.h"
#include "window/termination_signals.h"
#include "window/window_access.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    // While the process is small and has one thread (child_guard.h): the
    // children that the program starts end with it, however it ends.
    proc::start_child_guard();
    // How desktops tie the window to its menu entry: the class in WM_CLASS
    // on X11 (StartupWMClass in the entry), the desktop file's name as the
    // app id on Wayland.
    QApplication::setApplicationName(QStringLiteral("video-converter"));
    QApplication::setApplicationVersion(QStringLiteral(VC_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(VC_APP_ID));
    // Before Qt, so that the window appears sooner (font_configuration.h);
    // where it cannot, fontconfig starts its own way, with the same fonts.
    (void)load_font_configuration();
    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    QWidget window;
    QtDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui(&window, dialogs, jobs);
    // The files a file manager's "Open With" hands over.
    gui.choose_sources(sources_from_arguments(QApplication::arguments()));
    fit_to_screen(window);
    window.show();
    const int status = QApplication::exec();

    using namespace std::chrono_literals;
    if (!gui.shutdown(2s)) {
        // A job is still on its way out; it must not meet a window that is
        // being destroyed.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
