#pragma once
// The main window's controller. It builds the controls into the top-level
// window it is given, keeps them as public members, handles the switch, the
// two choosers and file drops, starts and cancels jobs, and turns what the
// shown job reports into changes of its controls (through JobView, on the UI
// thread). Several files chosen together show in a list of their own
// (BatchListView) that follows their batch. It is a QObject so that other
// threads can queue work to it.

#include "job/batch_queue.h"
#include "job/job_report.h"
#include "window/ui_queue.h"

#include <chrono>
#include <cstdint>
#include <QObject>
#include <QString>
#include <QStringList>

class BatchListView;
class DesktopNotice;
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
    // Shown while several files are chosen, or their batch is listed.
    BatchListView* file_list = nullptr;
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

    // Makes `files` the sources, replacing the choice before (nothing
    // changes when it is empty), or, while the listed batch runs, adds
    // them to it. One file shows as its path in the file label; several as
    // how many and which, with every full path in the label's tooltip and
    // accessible description, and in the list below it.
    void choose_sources(const QStringList& files);
    // The sources the file label shows: the listed files while it shows
    // their summary, else the one path it shows; none for "No file
    // selected" and "Using URL".
    QStringList shown_sources() const;

public slots:
    // The switch was flipped: on is the dark appearance, off the light one.
    void toggle_mode();
    // "Browse": the files the file dialog answers with become the sources.
    void browse_file();
    // "Select Directory": a non-empty answer becomes the output folder label.
    void select_output_dir();
    // "Convert": checks the choices and starts a job.
    void convert();
    // "Cancel": asks the job to stop and frees Convert.
    void cancel_conversion();

protected:
    // Drops of local files and folders onto the window choose them (see
    // chosen_sources).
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
    void show_file_state(FileId file, const FileState& state);
    // The final steps: buttons back, the bar's last value.
    void show_end(JobOutcome outcome);

    // The file label shows `text` alone, as one path or a state, and no
    // list.
    void show_source_text(const QString& text);
    // The file label names the listed files (after the user changed them).
    void show_listed_files();
    void show_list(bool shown);
    // Whether the file label names the listed files.
    bool lists_sources() const;

    Dialogs& dialogs_;
    // The file label's text for the listed files. UI thread only.
    QString chosen_summary_;
    // Whether the drag over the window now would choose something.
    bool drag_chooses_ = false;
    JobQueue& jobs_;
    // The job whose reports the window shows: the one started last. A job
    // that a newer one replaced changes nothing any more. UI thread only.
    std::uint64_t shown_job_ = 0;
    bool closing_ = false; // UI thread only
    // How JobView hands its reports over to the UI thread.
    UiQueue ui_queue_{*this};
    // The desktop's notification and task bar entry for the shown job; a
    // child of this object.
    DesktopNotice* desktop_notice_ = nullptr;
};
