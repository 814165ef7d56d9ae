// The program's own start-up, as its main() does it, ended at the window's
// first paint (or after a settling time that ends with the memory figures).
#include "bench_support.h"
#include "job/job_queue.h"
#include "window/dialogs.h"
#include "window/font_configuration.h"
#include "window/gui.h"

#include <chrono>
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    const int settle = bench::settle_ms(argc, argv);
    (void)load_font_configuration();
    QApplication app(argc, argv);
    QWidget window;
    QtDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui(&window, dialogs, jobs);
    const int status = bench::show_until_painted(window, settle);
    using namespace std::chrono_literals;
    gui.shutdown(2s);
    return status;
}
