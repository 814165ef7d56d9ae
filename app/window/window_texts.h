#pragma once
// Every text the window itself shows or compares, in one place. The texts
// of a job's progress come from the job, and those that the job and the
// window both show (the Error title, the missing source) from the job's
// catalogue (inline, so that they are made before these); the quality
// levels and the browsers are the engine's settings.

#include "job/job_texts.h"

#include <QString>
#include <QStringList>

namespace window_text {

inline const QString title = QStringLiteral("Video Converter");
inline const QString ready = QStringLiteral("Ready");
inline const QString dark_mode = QStringLiteral("Dark Mode");
inline const QString prompt = QStringLiteral("Select video file or enter URL:");
inline const QString browse = QStringLiteral("Browse");
inline const QString url_caption = QStringLiteral("URL:");
inline const QString url_placeholder = QStringLiteral("https://...");
inline const QString quality_caption = QStringLiteral("Quality:");
inline const QString cookies_caption = QStringLiteral("Cookies from Browser:");
inline const QString output_dir_caption = QStringLiteral("Output Directory:");
inline const QString select_directory = QStringLiteral("Select Directory");
inline const QString convert = QStringLiteral("Convert");
inline const QString cancel = QStringLiteral("Cancel");
// What screen readers call the progress bar.
inline const QString progress_name = QStringLiteral("Progress");

// The two path labels' texts when nothing is chosen; "Using URL" stands in
// the file label while the source is the web address.
inline const QString no_file_selected = QStringLiteral("No file selected");
inline const QString using_url = QStringLiteral("Using URL");
inline const QString no_directory_selected = QStringLiteral("No directory selected");

// Convert's checks.
inline const QString error_title = QString::fromStdString(job_texts::error_title);
inline const QString no_source = QString::fromStdString(job_texts::no_source);
inline const QString no_output_dir = QStringLiteral("Please select an output directory.");

// The job's state as the window tells it.
inline const QString starting = QStringLiteral("Starting...");
inline const QString cancellation_requested = QStringLiteral("Cancellation requested...");
inline const QString cancel_title = QStringLiteral("Cancel");
inline const QString cancel_notice =
    QStringLiteral("Cancellation requested. The current operation will try to stop.");
inline const QString cancelled = QStringLiteral("Conversion cancelled.");
// The Success message's button that shows the file written in the file
// manager.
inline const QString show_in_folder = QStringLiteral("Show in Folder");
// Its details, when the source was downloaded first: both files, each after
// its caption.

// The list of a batch's files: what screen readers call it, its column
// headings, and its context menu (whose shortcuts the README names).
inline const QString file_list_name = QStringLiteral("Files");
inline const QString file_column = QStringLiteral("File");
inline const QString length_column = QStringLiteral("Length");
inline const QString state_column = QStringLiteral("State");
inline const QString remove_file = QStringLiteral("Remove");
inline const QString move_file_up = QStringLiteral("Move Up");
inline const QString move_file_down = QStringLiteral("Move Down");

// A listed file's state as its row shows it; %1 is the percentage, or the
// converted file's name with %2 its size, or the short reason of a failure.
inline const QString file_waiting = QStringLiteral("waiting");
inline const QString file_converting = QStringLiteral("converting, %1%");
inline const QString file_converted = QStringLiteral("converted: %1, %2");
// Converted by an earlier press of Convert, and left as it was by this one.
inline const QString file_kept = QStringLiteral("converted (kept): %1, %2");
inline const QString file_failed = QStringLiteral("failed: %1");
inline const QString file_not_started = QStringLiteral("not started");
// What a screen reader hears of a row: the file's name, then its state,
// the percentage said as a word ("clip 4.mp4, converting, 42 percent").
inline const QString spoken_row = QStringLiteral("%1, %2");
inline const QString spoken_converting = QStringLiteral("converting, %1 percent");

// The bar's text: Qt puts the percentage in place of "%p"; once the time
// left is known, it follows after a middle dot ("42% · 0:12 left").
inline const QString bar_percentage = QStringLiteral("%p%");
inline const QString bar_with_time_left = QStringLiteral("%p% \u00B7 %1 left");

} // namespace window_text
