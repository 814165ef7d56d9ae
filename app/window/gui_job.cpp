// The conversion job: what Convert and Cancel do. The worker runs the
// download, the probes and the conversion on its own thread; every change to
// the window and every dialog is handed to the UI thread, in order.

#include "platform/child_process.h"
#include "engine/config.h"
#include "engine/converter.h"
#include "window/dialogs.h"
#include "engine/downloader.h"
#include "window/elided_label.h"
#include "job/failure_report.h"
#include "window/gui.h"
#include "job/conversion_job.h"
#include "window/progress_bar.h"
#include "engine/progress_file.h"
#include "window/text_value.h"
#include "engine/media_probe.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

namespace {

// A failure the worker raises with a text of its own.
class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The job was asked to stop between two steps.
class JobStopped : public std::exception {};

void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw JobStopped();
}

std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString shown(const std::string& text) {
    return QString::fromStdString(text);
}

const QString no_file = QStringLiteral("No file selected");
const QString using_url = QStringLiteral("Using URL");
const QString no_directory = QStringLiteral("No directory selected");

} // namespace

void VideoConverterGUI::convert() {
    QString input_path = filepath_label->text();
    const QString url = url_entry->text();
    const QString output_dir = output_dir_path_label->text();
    const QString quality = quality_var->get();

    // An address, even one of blanks alone, wins over a chosen file.
    if (!url.isEmpty()) {
        input_path.clear();
        filepath_label->setText(using_url);
    } else if (input_path == no_file || input_path == using_url) {
        input_path.clear();
    }
    if (input_path.isEmpty() && url.isEmpty()) {
        dialogs_.show_error(master, QStringLiteral("Error"),
                            QStringLiteral("Please select a file or enter a URL."));
        return;
    }
    if (output_dir == no_directory) {
        dialogs_.show_error(master, QStringLiteral("Error"),
                            QStringLiteral("Please select an output directory."));
        return;
    }

    convert_button->setEnabled(false);
    cancel_button->setEnabled(true);
    status_var->set(QStringLiteral("Starting..."));

    const QString cookies = cookies_var->get();
    forget_ended_workers();
    auto job = std::make_shared<ConversionJob>();
    job->previous = conversion_thread.load();
    conversion_thread.store(job);
    workers_.push_back(
        {job, std::thread(&VideoConverterGUI::_run_conversion, this, job, local_path(input_path),
                          url.toStdString(), local_path(output_dir), quality.toStdString(),
                          cookies.toStdString())});
}

void VideoConverterGUI::cancel_conversion() {
    status_var->set(QStringLiteral("Cancellation requested..."));
    if (const std::shared_ptr<ConversionJob> job = conversion_thread.load())
        job->stop.request_stop();
    dialogs_.show_info(master, QStringLiteral("Cancel"),
                       QStringLiteral("Cancellation requested. The current operation will try "
                                      "to stop."));
    convert_button->setEnabled(true);
    cancel_button->setEnabled(false);
}

void VideoConverterGUI::_run_conversion(std::shared_ptr<ConversionJob> job, std::string input_path,
                                        std::string url, std::string output_dir,
                                        std::string quality, std::string cookies_from_browser) {
    const std::stop_token stop = job->stop.get_token();
    // An earlier job that is still stopping uses the same log and progress
    // file: wait for it, still "Starting...".
    if (std::shared_ptr<ConversionJob> previous = std::exchange(job->previous, nullptr))
        previous->wait_ended(stop);

    bool cancelled = false;
    try {
        throw_if_stopped(stop);
        if (!url.empty()) {
            set_status(job, QStringLiteral("Downloading video..."));
            hand_over(job, [this] {
                progress->set_mode(ProgressBar::Mode::indeterminate);
                progress->start();
            });
            const std::optional<std::string> downloaded =
                download_video(url, output_dir, cookies_from_browser, stop);
            hand_over(job, [this] {
                progress->stop();
                progress->set_mode(ProgressBar::Mode::determinate);
            });
            throw_if_stopped(stop);
            if (!downloaded)
                throw JobFailure("Download failed.");
            input_path = *downloaded;
        }

        set_status(job, QStringLiteral("Converting video..."));
        const std::optional<double> duration = get_video_duration(input_path, stop);
        throw_if_stopped(stop);
        if (!duration || *duration == 0) {
            hand_over(job, [this] {
                progress->set_mode(ProgressBar::Mode::indeterminate);
                progress->start();
            });
        } else {
            hand_over(job, [this] {
                progress->set_mode(ProgressBar::Mode::determinate);
                progress->set_value(0);
            });
        }

        bool converted = false;
        {
            // The monitor follows this job's conversion and is gone before
            // the final steps set the bar, so no late value overwrites them.
            auto monitor =
                std::make_shared<std::jthread>([this, job, duration](std::stop_token monitor_stop) {
                    _update_progress(job, duration, std::move(monitor_stop));
                });
            progress_thread.store(monitor);
            struct StopMonitor {
                std::jthread& thread;
                ~StopMonitor() {
                    thread.request_stop();
                    thread.join();
                }
            } stop_monitor{*monitor};
            converted = convert_video(input_path, output_dir, quality, stop);
        }
        throw_if_stopped(stop);
        if (!converted)
            throw JobFailure("Conversion failed. Check logs for details.");

        set_status(job, QStringLiteral("Conversion successful!"));
        hand_over(job, [this] { progress->set_value(1); });
        show_and_wait(job, false, QStringLiteral("Success"),
                      QStringLiteral("Conversion completed successfully!"));
    } catch (const JobStopped&) {
        cancelled = true;
    } catch (const std::exception& e) {
        // A stop asked for decides, whatever the stopped step ended with
        // (ffmpeg exits 255 on SIGTERM, or even 0).
        if (stop.stop_requested())
            cancelled = true;
        else
            report_failure(job, e.what());
    } catch (...) {
        if (stop.stop_requested())
            cancelled = true;
        else
            report_failure(job, "Unknown error");
    }
    final_steps(job, cancelled);
    job->mark_ended();
}

void VideoConverterGUI::_update_progress(const std::shared_ptr<ConversionJob>& job,
                                         std::optional<double> duration, std::stop_token stop) {
    progress::follow(config::FFMPEG_PROGRESS_FILE_PATH, duration, std::move(stop),
                     [this, &job](double value) {
                         hand_over(job, [this, value] { progress->set_value(value); });
                     });
}

void VideoConverterGUI::report_failure(const std::shared_ptr<ConversionJob>& job,
                                       const std::string& failure_text) {
    set_status(job, QStringLiteral("Error: ") + shown(failure_text));
    const std::string message = failure_report(failure_text, config::FFMPEG_LOG_FILE_PATH);
    show_and_wait(job, true, QStringLiteral("Error"), shown(message));
}

void VideoConverterGUI::final_steps(const std::shared_ptr<ConversionJob>& job, bool cancelled) {
    hand_over(job, [this, cancelled] {
        convert_button->setEnabled(true);
        cancel_button->setEnabled(false);
        progress->stop();
        if (cancelled) {
            status_var->set(QStringLiteral("Conversion cancelled."));
            progress->set_mode(ProgressBar::Mode::determinate);
            progress->set_value(0);
            return;
        }
        progress->set_value(status_var->get().contains(QStringLiteral("Error")) ? 0 : 1);
        if (status_var->get() == QStringLiteral("Starting..."))
            status_var->set(QStringLiteral("Ready"));
    });
}

void VideoConverterGUI::set_status(const std::shared_ptr<ConversionJob>& job, const QString& text) {
    hand_over(job, [this, text] { status_var->set(text); });
}

template <class Step>
void VideoConverterGUI::hand_over(const std::shared_ptr<ConversionJob>& job, Step&& step) {
    QMetaObject::invokeMethod(
        this,
        [this, job, step = std::forward<Step>(step)]() mutable {
            // A job that a newer one has replaced, or a window that is
            // closing, changes nothing any more.
            if (closing_.stop_requested() || conversion_thread.load() != job)
                return;
            step();
        },
        Qt::QueuedConnection);
}

void VideoConverterGUI::show_and_wait(const std::shared_ptr<ConversionJob>& job, bool error,
                                      const QString& title, const QString& message) {
    auto dismissed = std::make_shared<Completion>();
    QMetaObject::invokeMethod(
        this,
        [this, job, dismissed, error, title, message] {
            if (!closing_.stop_requested() && conversion_thread.load() == job) {
                if (error)
                    dialogs_.show_error(master, title, message);
                else
                    dialogs_.show_info(master, title, message);
            }
            dismissed->set();
        },
        Qt::QueuedConnection);
    // Closing the window releases a worker whose dialog will never be shown.
    dismissed->wait(closing_.get_token());
}

void VideoConverterGUI::forget_ended_workers() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.job->ended())
            return false;
        worker.thread.join();
        return true;
    });
}

bool VideoConverterGUI::shutdown(std::chrono::milliseconds budget) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + budget;
    closing_.request_stop();
    for (Worker& worker : workers_)
        worker.job->stop.request_stop();

    // Children get SIGTERM first and normally end at once; one that does not
    // is killed, so none outlives the window.
    const auto kill_at = deadline - budget / 4;
    bool all_ended = true;
    for (Worker& worker : workers_)
        all_ended = worker.job->wait_ended_until(kill_at) && all_ended;
    if (!all_ended) {
        proc::kill_running_children();
        all_ended = true;
        for (Worker& worker : workers_)
            all_ended = worker.job->wait_ended_until(deadline) && all_ended;
    }
    if (!all_ended)
        return false;
    for (Worker& worker : workers_)
        worker.thread.join();
    workers_.clear();
    return true;
}
