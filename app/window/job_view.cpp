/*
 * Carries a job's reports from its worker to the window as closures posted to the window's UI
 * queue, each tagged with the job's number. A closure changes the window only if that job is still
 * the shown one when it runs. Status, bar, file and end reports do not wait for that; the two
 * message reports hold the worker until their step has run or a stop is requested.
 */
#include "window/job_view.h"

#include "window/gui.h"
#include "window/progress_bar.h"
#include "window/text_value.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <QByteArray>
#include <QFile>
#include <QStringList>

namespace {

// A one-shot signal from the UI thread to a worker waiting for a dialog.
class Dismissed {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }
    // Returns at once when set() came first, since the flag is tested before sleeping. A stop
    // request also ends the wait, and the caller is not told which of the two it was.
    void wait(std::stop_token interrupt) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, interrupt, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop token.
    std::condition_variable_any changed_;
    bool done_ = false;
};

QString shown(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

JobView::JobView(VideoConverterGUI& gui, std::uint64_t job_number)
    : gui_(gui), job_number_(job_number) {}

template <class Step> void JobView::hand_over(Step step) {
    // The number is checked when the step runs, not here: a report of job 3 still queued when job
    // 4 starts is dropped.
    gui_.ui_queue_.post([gui = &gui_, job = job_number_, step = std::move(step)]() mutable {
        if (gui->shows(job))
            step(*gui);
    });
}

void JobView::status(const std::string& text) {
    hand_over([text = shown(text)](VideoConverterGUI& gui) { gui.status_var->set(text); });
}

void JobView::bar_mode(BarMode mode) {
    hand_over([mode](VideoConverterGUI& gui) { gui.show_bar_mode(mode); });
}

void JobView::bar_value(double value) {
    hand_over([value](VideoConverterGUI& gui) { gui.progress->set_value(value); });
}

void JobView::time_left(std::optional<std::chrono::seconds> left) {
    hand_over([left](VideoConverterGUI& gui) { gui.progress->set_time_left(left); });
}

template <class Show> void JobView::show_and_wait(Show show, std::stop_token interrupt) {
    // Shared, because an interrupted wait returns while the closure may still be queued and will
    // call set() later.
    auto dismissed = std::make_shared<Dismissed>();
    gui_.ui_queue_.post([gui = &gui_, job = job_number_, dismissed, show = std::move(show)] {
        if (gui->shows(job))
            show(*gui);
        // Signalled even when the dialog was skipped; otherwise the worker of a replaced job would
        // wait until it was stopped.
        dismissed->set();
    });
    // A job being stopped (the window is closing) need not wait for a
    // dialog that may never be shown.
    dismissed->wait(std::move(interrupt));
}

void JobView::message(MessageKind kind, const std::string& title, const std::string& text,
                      std::stop_token interrupt) {
    show_and_wait([kind, title = shown(title), text = shown(text)](
                      VideoConverterGUI& gui) { gui.show_message(kind, title, text); },
                  std::move(interrupt));
}

void JobView::success_message(const std::string& title, const std::string& text,
                              const std::vector<std::string>& output_paths,
                              const std::string& details, std::stop_token interrupt) {
    // Paths are bytes in the file system's encoding, so they go through decodeName, unlike the
    // UTF-8 title and text.
    QStringList paths;
    for (const std::string& path : output_paths)
        paths.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
    show_and_wait([title = shown(title), text = shown(text), paths = std::move(paths),
                   details = QFile::decodeName(QByteArray::fromStdString(details))](
                      VideoConverterGUI& gui) { gui.show_success(title, text, paths, details); },
                  std::move(interrupt));
}

void JobView::file_state(std::size_t file, const FileState& state) {
    hand_over([file, state](VideoConverterGUI& gui) { gui.show_file_state(file, state); });
}

void JobView::ended(JobOutcome outcome) {
    hand_over([outcome](VideoConverterGUI& gui) { gui.show_end(outcome); });
}
