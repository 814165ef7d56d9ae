#pragma once
// What the window benchmarks share: the moment of the first paint and the
// process's memory figures.

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <string>

namespace bench {

inline long long clock_ns(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline long long monotonic_ns() {
    return clock_ns(CLOCK_MONOTONIC);
}

// A "Vm..." figure of /proc/self/status in kB, or -1.
inline long long proc_status_kb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":"))
            return std::stoll(line.substr(key.size() + 1));
    return -1;
}

inline void print_memory() {
    std::printf("vm_hwm_kb=%lld\nvm_rss_kb=%lld\n", proc_status_kb("VmHWM"),
                proc_status_kb("VmRSS"));
    std::fflush(stdout);
}

// Calls `on_first_paint` once, when the watched widget gets its first
// paint event, after printing the monotonic clock and the process's CPU
// time at that moment.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> on_first_paint)
        : on_first_paint_(std::move(on_first_paint)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint) {
            seen_ = true;
            // The process's own CPU time to this moment is steadier than
            // the wall time on a shared machine.
            std::printf("first_paint_ns=%lld\nfirst_paint_cpu_ns=%lld\n", monotonic_ns(),
                        clock_ns(CLOCK_PROCESS_CPUTIME_ID));
            std::fflush(stdout);
            on_first_paint_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_first_paint_;
    bool seen_ = false;
};

// The window programs' command line: "--settle-ms N" keeps the window up
// for N ms after its first paint and then prints the memory figures;
// without it the program ends right after the first paint.
inline int settle_ms(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--settle-ms")
            return std::stoi(argv[i + 1]);
    return -1;
}

// Shows `window`, runs the event loop until the first paint (and the
// settling time) and returns the loop's exit code.
inline int show_until_painted(QWidget& window, int settle) {
    FirstPaint first_paint([settle] {
        if (settle < 0) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return;
        }
        QTimer::singleShot(settle, qApp, [] {
            print_memory();
            QCoreApplication::quit();
        });
    });
    window.installEventFilter(&first_paint);
    window.show();
    const int code = QApplication::exec();
    window.removeEventFilter(&first_paint);
    return code;
}

} // namespace bench
