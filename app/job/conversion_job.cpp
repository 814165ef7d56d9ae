#include "job/conversion_job.h"

#include "engine/config.h"
#include "engine/downloader.h"
#include "job/conversion_batch.h"
#include "job/download_report.h"
#include "job/end_message.h"
#include "job/failure_report.h"
#include "job/job_texts.h"

#include <mutex>

ConversionJob::ConversionJob(JobParameters parameters, std::shared_ptr<JobReport> report,
                             std::vector<std::shared_ptr<ConversionJob>> earlier)
    : parameters_(std::move(parameters)), report_(std::move(report)), earlier_(std::move(earlier)),
      queue_(parameters_.url.empty() ? parameters_.input_paths : std::vector<std::string>{}),
      worker_([this](std::stop_token stop) { run(std::move(stop)); }) {
    if (!parameters_.url.empty())
        queue_.close();
}

void ConversionJob::request_stop() {
    worker_.request_stop();
}

std::vector<FileId> ConversionJob::add_sources(const std::vector<std::string>& sources) {
    return queue_.add(sources);
}

bool ConversionJob::remove_waiting(FileId file) {
    return queue_.remove(file);
}

bool ConversionJob::move_waiting(FileId file, std::optional<FileId> before) {
    return queue_.move(file, before);
}

// The one road to the end: whatever the steps ended with, the end is
// decided once, told, and the job marked as ended.
void ConversionJob::run(std::stop_token stop) {
    Steps steps;
    std::exception_ptr error;
    try {
        wait_for_earlier_jobs(stop);
        steps = run_steps(stop);
    } catch (...) {
        error = std::current_exception();
    }
    const JobEnd end = end_of(error, std::move(steps.ends), stop.stop_requested());
    if (end.outcome != JobOutcome::cancelled) {
        // A failure while telling the end is not told again; the job still
        // ends.
        try {
            report_end(end, steps.downloaded_path, stop);
        } catch (...) {
        }
    }
    report_->ended(end.outcome);
    mark_ended(end.outcome);
}

// An earlier job that is still stopping uses the same log and progress
// file: this one waits, still "Starting...", until it has ended.
void ConversionJob::wait_for_earlier_jobs(const std::stop_token& stop) {
    const std::vector<std::shared_ptr<ConversionJob>> earlier = std::exchange(earlier_, {});
    for (const std::shared_ptr<ConversionJob>& job : earlier) {
        job->wait_ended(stop);
        if (stop.stop_requested())
            return;
    }
}

// A download, when there is one, is the step before the conversion of the
// one file it brought; a stop starts no further step.
ConversionJob::Steps ConversionJob::run_steps(const std::stop_token& stop) {
    Steps steps;
    const BatchSettings batch{parameters_.output_dir, parameters_.quality};
    if (stop.stop_requested()) {
        queue_.close();
        return steps;
    }
    if (parameters_.url.empty()) {
        steps.ends = convert_batch(queue_, batch, *report_, stop);
        return steps;
    }
    std::variant<std::string, FileEnd> downloaded = download(stop);
    if (FileEnd* end = std::get_if<FileEnd>(&downloaded)) {
        steps.ends = {std::move(*end)};
        return steps;
    }
    steps.downloaded_path = std::get<std::string>(downloaded);
    if (!stop.stop_requested())
        steps.ends = convert_batch({steps.downloaded_path}, batch, *report_, stop);
    return steps;
}

void ConversionJob::report_end(const JobEnd& end, const std::string& downloaded_path,
                               const std::stop_token& stop) {
    const EndMessage message = end_message(end.ends, downloaded_path);
    report_->status(message.status);
    if (!message.success) {
        report_->message(MessageKind::error, message.title, message.text, stop);
        return;
    }
    report_->bar_value(1);
    report_->success_message(message.title, message.text, message.output_paths, message.details,
                             stop);
}

std::variant<std::string, FileEnd> ConversionJob::download(const std::stop_token& stop) {
    report_->status(job_texts::downloading);
    report_->bar_mode(BarMode::indeterminate);
    DownloadBar bar(*report_);
    const DownloadOptions options{[&bar](const DownloadState& state) { bar.show(state); },
                                  js_runtime_for_yt_dlp(stop)};
    DownloadResult downloaded = fetch_video(parameters_.url, parameters_.output_dir,
                                            parameters_.cookies_from_browser, stop, options);
    if (downloaded.ending == DownloadResult::Ending::stopped) {
        FileEnd stopped;
        stopped.kind = FileEnd::Kind::stopped;
        stopped.source = parameters_.url;
        return stopped;
    }
    bar.finish();
    report_->bar_mode(BarMode::determinate);
    if (downloaded.ending == DownloadResult::Ending::failed)
        return failed_file(parameters_.url, job_texts::download_failed,
                           failure_explanation(downloaded.failure, config::FFMPEG_LOG_FILE_PATH,
                                               download_failure_note(downloaded.failure, stop)));
    return downloaded.path;
}

// What may help after a failed download: a newer yt-dlp, a JavaScript
// runtime.
std::optional<std::string> ConversionJob::download_failure_note(const FailureLog& failure,
                                                                const std::stop_token& stop) const {
    std::optional<std::string> note = outdated_yt_dlp_note(stop);
    if (const std::optional<std::string> runtime = js_runtime_note(failure.lines))
        note = note ? *note + "\n" + *runtime : *runtime;
    return note;
}

// Sites change often, and yt-dlp follows them in new releases: a download
// that fails with an old one may well work with a current one.
std::optional<std::string> ConversionJob::outdated_yt_dlp_note(const std::stop_token& stop) const {
    const std::optional<std::string> version = yt_dlp_version(stop);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    if (!version || !yt_dlp_is_outdated(*version, today))
        return std::nullopt;
    return job_texts::outdated_yt_dlp(*version);
}

void ConversionJob::mark_ended(JobOutcome outcome) {
    {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
    }
    ended_changed_.notify_all();
}

bool ConversionJob::ended() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
}

std::optional<JobOutcome> ConversionJob::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

bool ConversionJob::wait_ended(std::stop_token interrupt) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait(lock, interrupt, [this] { return outcome_.has_value(); });
}

bool ConversionJob::wait_ended_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_until(lock, deadline, [this] { return outcome_.has_value(); });
}
