// The window's side of a job: Convert checks the choices and starts a job,
// Cancel asks it to stop, and what the shown job reports becomes changes of
// the status line, the bar, the buttons, the list of files and dialogs.

#include "job/job_queue.h"
#include "window/batch_list_model.h"
#include "window/batch_list_view.h"
#include "window/desktop_notice.h"
#include "window/dialogs.h"
#include "window/elided_label.h"
#include "window/file_manager.h"
#include "window/gui.h"
#include "window/job_view.h"
#include "window/progress_bar.h"
#include "window/source_selection.h"
#include "window/text_value.h"
#include "window/window_texts.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

void VideoConverterGUI::convert() {
    QStringList sources = shown_sources();
    const QString url = url_entry->text();
    const QString output_dir = output_dir_path_label->text();
    const QString quality = quality_var->get();

    // An address, even one of blanks alone, wins over chosen files.
    if (!url.isEmpty()) {
        sources.clear();
        show_source_text(window_text::using_url);
    }
    if (sources.isEmpty() && url.isEmpty()) {
        dialogs_.show_error(master, window_text::error_title, window_text::no_source);
        return;
    }
    if (output_dir == window_text::no_directory_selected) {
        dialogs_.show_error(master, window_text::error_title, window_text::no_output_dir);
        return;
    }

    convert_button->setEnabled(false);
    cancel_button->setEnabled(true);
    status_var->set(window_text::starting);
    // A replaced job's time left is not this one's.
    progress->set_time_left(std::nullopt);

    // A list that was converted before converts what it did not convert.
    BatchListModel& listed = file_list->rows();
    const BatchListModel::NextBatch next =
        lists_sources() ? listed.next_batch() : BatchListModel::NextBatch{};
    if (!next.rows.empty())
        sources = next.files;
    std::vector<std::string> input_paths;
    for (const QString& source : sources)
        input_paths.push_back(path_for_job(source));
    JobParameters parameters{std::move(input_paths), url.toStdString(),
                             QFile::encodeName(output_dir).toStdString(), quality.toStdString(),
                             cookies_var->get().toStdString()};
    ++shown_job_;
    desktop_notice_->job_started(sources.size() > 1);
    const std::shared_ptr<ConversionJob> job =
        jobs_.start(std::move(parameters), std::make_shared<JobView>(*this, shown_job_));
    if (!next.rows.empty())
        listed.begin_batch(next, job);
}

void VideoConverterGUI::cancel_conversion() {
    status_var->set(window_text::cancellation_requested);
    jobs_.stop_latest();
    // Files chosen from now on are a new choice, as before Convert.
    file_list->rows().stop_editing();
    dialogs_.show_info(master, window_text::cancel_title, window_text::cancel_notice);
    convert_button->setEnabled(true);
    cancel_button->setEnabled(false);
}

void VideoConverterGUI::show_bar_mode(BarMode mode) {
    if (mode == BarMode::indeterminate) {
        progress->set_mode(ProgressBar::Mode::indeterminate);
        progress->start();
    } else {
        progress->stop();
        progress->set_mode(ProgressBar::Mode::determinate);
    }
}

void VideoConverterGUI::show_message(MessageKind kind, const QString& title, const QString& text) {
    desktop_notice_->end_shown(title, text, {});
    if (kind == MessageKind::error)
        dialogs_.show_error(master, title, text);
    else
        dialogs_.show_info(master, title, text);
}

void VideoConverterGUI::show_success(const QString& title, const QString& text,
                                     const QStringList& output_paths, const QString& details) {
    desktop_notice_->end_shown(title, text, output_paths);
    if (dialogs_.show_success(master, title, text, details))
        show_in_file_manager(*master, output_paths);
}

void VideoConverterGUI::show_file_state(FileId file, const FileState& state) {
    file_list->rows().show_state(file, state);
}

void VideoConverterGUI::show_end(JobOutcome outcome) {
    desktop_notice_->job_ended();
    file_list->rows().end_batch();
    convert_button->setEnabled(true);
    cancel_button->setEnabled(false);
    progress->stop();
    progress->set_time_left(std::nullopt);
    if (outcome == JobOutcome::cancelled) {
        status_var->set(window_text::cancelled);
        progress->set_mode(ProgressBar::Mode::determinate);
        progress->set_value(0);
        return;
    }
    // A failed job's bar ends empty, a successful one's full.
    progress->set_value(outcome == JobOutcome::failed ? 0 : 1);
    if (status_var->get() == window_text::starting)
        status_var->set(window_text::ready);
}

bool VideoConverterGUI::shutdown(std::chrono::milliseconds budget) {
    closing_ = true;
    return jobs_.shutdown(budget);
}
