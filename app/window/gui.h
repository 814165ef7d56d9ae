#pragma once
// The main window's controller. It builds the controls into the top-level
// window it is given, keeps them as public members (the conversion job
// reads and drives them) and handles the switch, the two choosers and file
// drops. It is a QObject so that other threads can queue work to it.

#include "job/conversion_job.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <QObject>
#include <QString>
#include <string>
#include <thread>
#include <vector>

class Dialogs;
class ElidedLabel;
class ProgressBar;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TextValue;
class ToggleSwitch;

class VideoConverterGUI : public QObject {
    Q_OBJECT
public:
    // Builds every control into `master`, titles and sizes it; shows nothing.
    // `dialogs` must outlive this object.
    VideoConverterGUI(QWidget* master, Dialogs& dialogs);

    // Members in creation order. The widgets belong to `master`; the text
    // values belong to this object.
    QWidget* master;
    TextValue* status_var = nullptr;
    ElidedLabel* status_label = nullptr;
    ProgressBar* progress = nullptr;
    ToggleSwitch* mode_switch = nullptr;
    QLabel* label = nullptr;
    ElidedLabel* filepath_label = nullptr;
    QPushButton* browse_button = nullptr;
    QLabel* url_label = nullptr;
    QLineEdit* url_entry = nullptr;
    QLabel* quality_label = nullptr;
    TextValue* quality_var = nullptr;
    QComboBox* quality_menu = nullptr;
    QLabel* cookies_label = nullptr;
    TextValue* cookies_var = nullptr;
    QComboBox* cookies_menu = nullptr;
    QLabel* output_dir_label = nullptr;
    QPushButton* output_dir_button = nullptr;
    ElidedLabel* output_dir_path_label = nullptr;
    QPushButton* convert_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // The latest job, whose worker alone may change the window; empty
    // before the first. Written on the UI thread when Convert starts a job.
    std::atomic<std::shared_ptr<ConversionJob>> conversion_thread;
    // The progress monitor of the latest job that reached its conversion.
    std::atomic<std::shared_ptr<std::jthread>> progress_thread;

    // The worker's body: download when `url` is given, convert, report.
    void _run_conversion(std::shared_ptr<ConversionJob> job, std::string input_path,
                         std::string url, std::string output_dir, std::string quality,
                         std::string cookies_from_browser);
    // The monitor's body: moves the bar with ffmpeg's progress until `stop`.
    void _update_progress(const std::shared_ptr<ConversionJob>& job, std::optional<double> duration,
                          std::stop_token stop);

    // For the end of the program: stops every job that still runs (and its
    // child process) and waits up to `budget` for the workers. True when all
    // have ended; otherwise the caller must end the process without running
    // destructors, since a worker may still reach this object.
    bool shutdown(std::chrono::milliseconds budget);

public slots:
    // The switch was flipped: on is the dark appearance, off the light one.
    void toggle_mode();
    // "Browse": a non-empty answer of the file dialog becomes the file label.
    void browse_file();
    // "Select Directory": a non-empty answer becomes the output folder label.
    void select_output_dir();
    // "Convert" and "Cancel": the conversion job.
    void convert();
    void cancel_conversion();

protected:
    // Drops of a single local file onto the window choose that file.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Worker {
        std::shared_ptr<ConversionJob> job;
        std::thread thread;
    };

    // Hands `step` to the UI thread, after every step handed over before.
    // It is dropped there if `job` is no longer the latest job or the window
    // is closing.
    template <class Step> void hand_over(const std::shared_ptr<ConversionJob>& job, Step&& step);
    void set_status(const std::shared_ptr<ConversionJob>& job, const QString& text);
    // Shows a dialog on the UI thread and waits until it is dismissed.
    void show_and_wait(const std::shared_ptr<ConversionJob>& job, bool error, const QString& title,
                       const QString& message);
    void report_failure(const std::shared_ptr<ConversionJob>& job, const std::string& failure_text);
    void final_steps(const std::shared_ptr<ConversionJob>& job, bool cancelled);
    // Joins the threads of workers that have ended (UI thread only).
    void forget_ended_workers();

    Dialogs& dialogs_;
    std::vector<Worker> workers_; // UI thread only
    std::stop_source closing_;
};
