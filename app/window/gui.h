#pragma once
// The main window's controller. It builds the controls into the top-level
// window it is given, keeps them as public members, handles the switch, the
// two choosers and file drops, starts and cancels jobs, and turns what the
// shown job reports into changes of its controls (through JobView, on the UI
// thread). It is a QObject so that other threads can queue work to it.

#include "job/job_report.h"
#include "window/ui_queue.h"

#include <chrono>
#include <cstdint>
#include <QObject>
#include <QString>
#include <QStringList>

class Dialogs;
class ElidedLabel;
class JobQueue;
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
    // `dialogs` and `jobs` must outlive this object.
    VideoConverterGUI(QWidget* master, Dialogs& dialogs, JobQueue& jobs);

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

    // For the end of the program: the window shows nothing more, and every
    // job still running is stopped (see JobQueue::shutdown). False when a
    // job has not ended within `budget`; the caller must then end the
    // process without running destructors.
    bool shutdown(std::chrono::milliseconds budget);

public slots:
    // The switch was flipped: on is the dark appearance, off the light one.
    void toggle_mode();
    // "Browse": a non-empty answer of the file dialog becomes the file label.
    void browse_file();
    // "Select Directory": a non-empty answer becomes the output folder label.
    void select_output_dir();
    // "Convert": checks the choices and starts a job.
    void convert();
    // "Cancel": asks the job to stop and frees Convert.
    void cancel_conversion();

protected:
    // Drops of a single local file onto the window choose that file.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class JobView;

    // What JobView carries out on the UI thread, for the job numbered
    // `job` only while it is the one shown.
    bool shows(std::uint64_t job) const { return !closing_ && job == shown_job_; }
    void show_bar_mode(BarMode mode);
    void show_message(MessageKind kind, const QString& title, const QString& text);
    // The Success message, and the file manager when the user asks for it.
    void show_success(const QString& title, const QString& text, const QStringList& output_paths,
                      const QString& details);
    // The final steps: buttons back, the bar's last value.
    void show_end(JobOutcome outcome);

    Dialogs& dialogs_;
    JobQueue& jobs_;
    // The job whose reports the window shows: the one started last. A job
    // that a newer one replaced changes nothing any more. UI thread only.
    std::uint64_t shown_job_ = 0;
    bool closing_ = false; // UI thread only
    // How JobView hands its reports over to the UI thread.
    UiQueue ui_queue_{*this};
};
