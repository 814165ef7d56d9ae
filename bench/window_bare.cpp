// The yardstick for start-up and memory: the least a Qt Widgets program
// with one 450 by 700 window does, ended the same way as the program's own.
#include "bench_support.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    const int settle = bench::settle_ms(argc, argv);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Video Converter"));
    window.resize(450, 700);
    return bench::show_until_painted(window, settle);
}
