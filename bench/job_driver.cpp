// Drives conversion jobs through the real window, the way a user does:
// fill in the controls, press Convert, wait for the job to end. Dialogs are
// answered at once.
//
//   vc-bench-job memory <input> <output-dir> <runs>
//     converts <input> <runs> times in a row and prints the resident set
//     size after each run ("run=<n> rss_kb=<kB>").
//   vc-bench-job responsive <url> <output-dir>
//     downloads <url> and converts it in one job while a 10 ms timer ticks
//     on the UI thread, and prints the longest gap between two ticks, the
//     job's status at that moment, the longest gap while the status read
//     "Downloading video...", the longest gap of a control thread
//     that ticks beside the UI thread, and what the UI thread was doing
//     whenever it was late ("ui_late=...").
//   vc-bench-job job <input> <output-dir>
//     converts <input> in one job and prints the time from the press of
//     Convert to the "Success" dialog ("job_ns=<ns>"), the CPU time of the
//     program's own threads in that job ("self_cpu_ns=<ns>", ffmpeg's and
//     ffprobe's not counted) and how often the bar was painted
//     ("bar_paints=<n>").
//   vc-bench-job batch <output-dir> <input>...
//     chooses every <input> at once, converts them in one job and prints
//     the same figures as "job", up to the one final dialog.
//   vc-bench-job batch-memory <output-dir> <input>...
//     converts the first <input> alone in one job, then every <input> in
//     a second job, and prints the resident set size and the number of
//     open file descriptors after each ("batch=<n> rss_kb=<kB> fds=<n>").

#include "bench_support.h"
#include "job/job_queue.h"
#include "platform/child_guard.h"
#include "window/dialogs.h"
#include "window/elided_label.h"
#include "window/gui.h"
#include "window/progress_bar.h"
#include "window/text_value.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class InstantDialogs final : public Dialogs {
public:
    int errors = 0;
    // When the last "Success" dialog opened, and its message.
    std::chrono::steady_clock::time_point success_shown{};
    QString success_message;

    QStringList open_files(QWidget*) override { return {}; }
    QString choose_directory(QWidget*) override { return {}; }
    void show_info(QWidget*, const QString&, const QString&) override {}
    bool show_success(QWidget*, const QString&, const QString& message, const QString&) override {
        success_shown = std::chrono::steady_clock::now();
        success_message = message;
        return false;
    }
    void show_error(QWidget*, const QString& title, const QString& message) override {
        ++errors;
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(message));
    }
};

// Processes events for `ms` milliseconds.
void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ends `loop` once Convert is enabled again and the job has ended.
class EndWatch final : public QObject {
public:
    EndWatch(QEventLoop& loop, const ConversionJob& job) : loop_(loop), job_(job) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The job marks itself ended just after it hands its end over, so
        // the window may show the end a moment before that.
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled() &&
            job_.wait_ended_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)))
            loop_.quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& loop_;
    const ConversionJob& job_;
};

// How long the last press of Convert kept the UI thread.
std::chrono::steady_clock::duration last_click_time{};

// Presses Convert and processes events until the job's worker has ended
// and the steps it handed over have been carried out.
bool run_one_job(VideoConverterGUI& gui, const JobQueue& jobs) {
    const auto pressed = std::chrono::steady_clock::now();
    gui.convert_button->click();
    last_click_time = std::chrono::steady_clock::now() - pressed;
    const std::shared_ptr<ConversionJob> job = jobs.latest();
    if (!job)
        return false;
    // The window enables Convert again when it shows the job's end. Waking
    // up for that alone keeps the driver off the CPU while ffmpeg runs: a
    // timer that asked every few milliseconds cost the UI thread about a
    // second of CPU in a half-minute conversion, time taken from ffmpeg.
    QEventLoop loop;
    EndWatch watch(loop, *job);
    gui.convert_button->installEventFilter(&watch);
    if (!job->ended())
        loop.exec();
    gui.convert_button->removeEventFilter(&watch);
    run_events_for(20);
    return gui.status_var->get() == QStringLiteral("Conversion successful!");
}

int memory(VideoConverterGUI& gui, const JobQueue& jobs, const QString& input,
           const QString& output_dir, int runs) {
    gui.filepath_label->setText(input);
    gui.output_dir_path_label->setText(output_dir);
    gui.quality_var->set(QStringLiteral("medium"));
    for (int run = 1; run <= runs; ++run) {
        if (!run_one_job(gui, jobs)) {
            std::fprintf(stderr, "run %d: %s\n", run, qPrintable(gui.status_var->get()));
            return 1;
        }
        // Each run converts into the same free name.
        for (const QString& name : QDir(output_dir).entryList({"*.mov"}, QDir::Files))
            QFile::remove(output_dir + "/" + name);
        std::printf("run=%d rss_kb=%lld\n", run, bench::proc_status_kb("VmRSS"));
        std::fflush(stdout);
    }
    bench::print_memory();
    return 0;
}

long long ns(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The first line of a file under /proc, or "?".
std::string proc_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    return std::getline(file, line) ? line : "?";
}

// Sleeps 10 ms at a time on a thread of its own and notes its longest
// gap: when it is stalled together with the UI thread, the whole process
// was held up (by the machine), not the UI thread by the program. When the
// UI thread is more than 40 ms late it notes what that thread is doing:
// its scheduler state, the system call it waits in and the kernel function.
class ControlTicker {
public:
    using Clock = std::chrono::steady_clock;

    ControlTicker(Clock::time_point start, const std::atomic<long long>& ui_last_tick_ns)
        : ui_tid_(static_cast<int>(::gettid())),
          thread_([this, start, &ui_last_tick_ns](std::stop_token stop) {
              auto last = Clock::now();
              long long sampled_tick = -1;
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  const auto now = Clock::now();
                  if (now - last > longest_) {
                      longest_ = now - last;
                      longest_end_ = now;
                  }
                  last = now;
                  const long long ui_tick = ui_last_tick_ns.load();
                  if (ns(now - start) - ui_tick > 40'000'000 && ui_tick != sampled_tick &&
                      samples_.size() < 8) {
                      sampled_tick = ui_tick;
                      samples_.push_back(sample(ns(now - start)));
                  }
              }
          }) {}

    Clock::duration longest() const { return longest_; }
    Clock::time_point longest_end() const { return longest_end_; }
    // What the UI thread was doing when it was late; read after stop().
    const std::vector<std::string>& samples() const { return samples_; }
    void stop() {
        thread_.request_stop();
        thread_.join();
    }

private:
    std::string sample(long long at_ns) const {
        const std::string task = "/proc/self/task/" + std::to_string(ui_tid_);
        const std::string stat = proc_line(task + "/stat");
        // The state follows the parenthesised command name.
        const size_t paren = stat.rfind(')');
        const std::string state =
            paren != std::string::npos && paren + 2 < stat.size() ? stat.substr(paren + 2, 1) : "?";
        std::string syscall = proc_line(task + "/syscall");
        syscall = syscall.substr(0, syscall.find(' '));
        char line[160];
        std::snprintf(line, sizeof line, "at %.3f s: state %s, syscall %s, wchan %s",
                      static_cast<double>(at_ns) / 1e9, state.c_str(), syscall.c_str(),
                      proc_line(task + "/wchan").c_str());
        return line;
    }

    int ui_tid_;
    Clock::duration longest_{};
    Clock::time_point longest_end_{};
    std::vector<std::string> samples_;
    std::jthread thread_;
};

int responsive(VideoConverterGUI& gui, const JobQueue& jobs, const QString& url,
               const QString& output_dir) {
    gui.url_entry->setText(url);
    gui.output_dir_path_label->setText(output_dir);
    gui.quality_var->set(QStringLiteral("medium"));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    Clock::duration longest{};
    Clock::time_point longest_end{};
    QString longest_status;
    // While yt-dlp fetches and its progress is read.
    Clock::duration longest_downloading{};
    long long ticks = 0;
    std::atomic<long long> last_tick_ns{0};
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (now - last > longest) {
            longest = now - last;
            longest_end = now;
            longest_status = gui.status_var->get();
        }
        if (gui.status_var->get() == QStringLiteral("Downloading video...") &&
            now - last > longest_downloading)
            longest_downloading = now - last;
        last = now;
        last_tick_ns.store(ns(now - start));
        ++ticks;
    });
    ControlTicker control(start, last_tick_ns);
    ticker.start(10);
    const bool converted = run_one_job(gui, jobs);
    ticker.stop();
    control.stop();
    std::printf("longest_gap_ns=%lld\nlongest_gap_end_ns=%lld\nlongest_gap_status=%s\n"
                "control_longest_gap_ns=%lld\ncontrol_longest_gap_end_ns=%lld\nticks=%lld\n"
                "duration_ns=%lld\nclick_ns=%lld\ndownloading_longest_gap_ns=%lld\n",
                ns(longest), ns(longest_end - start), qPrintable(longest_status),
                ns(control.longest()), ns(control.longest_end() - start), ticks,
                ns(Clock::now() - start), ns(last_click_time), ns(longest_downloading));
    for (const std::string& sample : control.samples())
        std::printf("ui_late=%s\n", sample.c_str());
    if (!converted)
        std::fprintf(stderr, "job: %s\n", qPrintable(gui.status_var->get()));
    return converted ? 0 : 1;
}

// Counts the paint events of the widget it watches.
class PaintCount final : public QObject {
public:
    long long paints = 0;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The CPU time of this process's own threads; children are not counted.
long long self_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One job as a user feels it: from the press of Convert to the one final
// "Success" dialog, which for several sources names how many were
// converted.
int timed_job(VideoConverterGUI& gui, const JobQueue& jobs, const InstantDialogs& dialogs,
              const QStringList& inputs, const QString& output_dir) {
    gui.choose_sources(inputs);
    gui.output_dir_path_label->setText(output_dir);
    gui.quality_var->set(QStringLiteral("medium"));
    PaintCount bar_paints;
    gui.progress->findChild<QProgressBar*>()->installEventFilter(&bar_paints);
    const long long cpu_before = self_cpu_ns();
    const auto pressed = std::chrono::steady_clock::now();
    const bool converted = run_one_job(gui, jobs);
    const long long cpu = self_cpu_ns() - cpu_before;
    const QString count_line = QStringLiteral("%1 files converted.").arg(inputs.size());
    if (!converted || dialogs.success_shown < pressed ||
        (inputs.size() > 1 && !dialogs.success_message.endsWith(count_line))) {
        std::fprintf(stderr, "the job failed: %s\n", qPrintable(gui.status_var->get()));
        return 1;
    }
    std::printf("job_ns=%lld\nself_cpu_ns=%lld\nbar_paints=%lld\n",
                ns(dialogs.success_shown - pressed), cpu, bar_paints.paints);
    std::fflush(stdout);
    return 0;
}

long long open_fds() {
    long long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    // The iterator's own descriptor was open while it counted.
    return count - 1;
}

// Memory and descriptors after a job of one source and after a job of
// all of them, in the same process.
int batch_memory(VideoConverterGUI& gui, const JobQueue& jobs, const InstantDialogs& dialogs,
                 const QStringList& inputs, const QString& output_dir) {
    const QList<QStringList> batches{inputs.mid(0, 1), inputs};
    for (const QStringList& batch : batches) {
        if (timed_job(gui, jobs, dialogs, batch, output_dir) != 0)
            return 1;
        for (const QString& name : QDir(output_dir).entryList({"*.mov"}, QDir::Files))
            QFile::remove(output_dir + "/" + name);
        std::printf("batch=%lld rss_kb=%lld fds=%lld\n", static_cast<long long>(batch.size()),
                    bench::proc_status_kb("VmRSS"), open_fds());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // As the program does, while the process has one thread.
    proc::start_child_guard();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    QWidget window;
    InstantDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui(&window, dialogs, jobs);
    window.show();
    // A person presses Convert long after the window is up.
    run_events_for(500);

    int code = 2;
    if (args.size() == 4 && args[0] == "memory")
        code = memory(gui, jobs, args[1], args[2], args[3].toInt());
    else if (args.size() == 3 && args[0] == "responsive")
        code = responsive(gui, jobs, args[1], args[2]);
    else if (args.size() == 3 && args[0] == "job")
        code = timed_job(gui, jobs, dialogs, {args[1]}, args[2]);
    else if (args.size() >= 3 && args[0] == "batch")
        code = timed_job(gui, jobs, dialogs, args.mid(2), args[1]);
    else if (args.size() >= 3 && args[0] == "batch-memory")
        code = batch_memory(gui, jobs, dialogs, args.mid(2), args[1]);
    else
        std::fprintf(stderr, "usage: vc-bench-job memory <input> <output-dir> <runs>\n"
                             "       vc-bench-job responsive <url> <output-dir>\n"
                             "       vc-bench-job job <input> <output-dir>\n"
                             "       vc-bench-job batch <output-dir> <input>...\n"
                             "       vc-bench-job batch-memory <output-dir> <input>...\n");
    gui.shutdown(std::chrono::seconds(5));
    return code != 0 ? code : dialogs.errors == 0 ? 0 : 1;
}
