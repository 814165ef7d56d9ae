#include "job/conversion_job.h"

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/downloader.h"
#include "engine/mov_duration.h"
#include "engine/output_size.h"
#include "engine/progress_file.h"
#include "engine/source_probes.h"
#include "job/download_report.h"
#include "job/failure_report.h"
#include "job/job_end.h"
#include "job/job_failure.h"
#include "job/job_texts.h"
#include "job/progress_monitor.h"
#include "job/source_end.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/text_reading.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace {

// The Success message's details: the file written; after a download, both
// files with their captions.
std::string success_details(const std::string& output_path, const std::string& downloaded_path) {
    if (downloaded_path.empty())
        return file_and_size(output_path);
    return job_texts::converted_file + file_and_size(output_path) + "\n" +
           job_texts::downloaded_source + file_and_size(downloaded_path);
}

// How far the output at `output_path` got, in seconds: the length of its
// longest track as the file tells it, or else as ffmpeg's last progress
// report does (ffmpeg 5.1 reports the longest stream there, 7.1 the
// shortest, which would take sound that outlasts the picture for a cut).
std::optional<double> output_reached(const std::string& output_path) {
    std::optional<double> reached = mov_duration(output_path);
    try {
        if (const std::optional<long long> us =
                progress::newest_out_time(config::FFMPEG_PROGRESS_FILE_PATH)) {
            const double seconds = static_cast<double>(*us) / 1'000'000.0;
            reached = reached ? std::max(*reached, seconds) : seconds;
        }
    } catch (const std::exception& e) {
        diag::err(e.what());
    }
    return reached;
}

} // namespace

ConversionJob::ConversionJob(JobParameters parameters, std::shared_ptr<JobReport> report,
                             std::vector<std::shared_ptr<ConversionJob>> earlier)
    : parameters_(std::move(parameters)), report_(std::move(report)), earlier_(std::move(earlier)),
      worker_([this](std::stop_token stop) { run(std::move(stop)); }) {}

void ConversionJob::request_stop() {
    worker_.request_stop();
}

void ConversionJob::run(std::stop_token stop) {
    std::exception_ptr error;
    try {
        wait_for_earlier_jobs(stop);
        run_steps(stop);
    } catch (...) {
        error = std::current_exception();
    }
    const JobEnd end = end_of(error, stop.stop_requested());
    if (end.outcome == JobOutcome::failed) {
        // A failure while telling of a failure is not told again; the job
        // still ends.
        try {
            report_failure(end.failure_text, stop);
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
        throw_if_stopped(stop);
    }
}

void ConversionJob::run_steps(const std::stop_token& stop) {
    throw_if_stopped(stop);
    if (parameters_.url.empty() && parameters_.input_paths.size() > 1) {
        run_batch(stop);
        return;
    }
    if (parameters_.url.empty() && parameters_.input_paths.empty())
        throw JobFailure(job_texts::no_source);
    const std::string input_path =
        parameters_.url.empty() ? parameters_.input_paths.front() : download(stop);
    report_->status(job_texts::converting);
    SourceProbes probes = probe_source(input_path, stop);
    const Converted converted = convert(input_path, probes, *report_, stop);
    check_whole_source(converted);
    report_success(converted, stop);
}

void ConversionJob::report_success(const Converted& converted, const std::stop_token& stop) {
    report_->status(job_texts::conversion_successful);
    report_->bar_value(1);
    std::string details = success_details(converted.output_path, downloaded_path_);
    for (const std::string& note : picture_notes_)
        details += "\n" + note;
    report_->success_message(job_texts::success_title, job_texts::success_text,
                             {converted.output_path}, details, stop);
}

// ffmpeg converts what a cut-off source holds and exits with status 0; the
// output then ends before the source's duration. The file stays: it holds
// what could be read.
void ConversionJob::check_whole_source(const Converted& converted) {
    const std::optional<double> reached = output_reached(converted.output_path);
    if (!reached || !ended_early(converted.duration, *reached))
        return;
    try {
        failure_log_.lines = ffmpeg_log_complaints(text::read_file(config::FFMPEG_LOG_FILE_PATH));
    } catch (const std::exception&) {
        // The log's tail, or the note that it cannot be read, takes its place.
    }
    failure_note_ = readable_part_line(converted.output_path);
    throw JobFailure(ended_early_text(*converted.duration, *reached));
}

// A stopped download ends the job at once; a stop that came as it ended
// still starts no further step.
std::string ConversionJob::download(const std::stop_token& stop) {
    report_->status(job_texts::downloading);
    report_->bar_mode(BarMode::indeterminate);
    DownloadBar bar(*report_);
    const DownloadOptions options{[&bar](const DownloadState& state) { bar.show(state); },
                                  js_runtime_for_yt_dlp(stop)};
    DownloadResult downloaded = fetch_video(parameters_.url, parameters_.output_dir,
                                            parameters_.cookies_from_browser, stop, options);
    if (downloaded.ending == DownloadResult::Ending::stopped)
        throw proc::Stopped();
    bar.finish();
    report_->bar_mode(BarMode::determinate);
    throw_if_stopped(stop);
    if (downloaded.ending == DownloadResult::Ending::failed) {
        failure_log_ = std::move(downloaded.failure);
        failure_note_ = download_failure_note(stop);
        throw JobFailure(job_texts::download_failed);
    }
    downloaded_path_ = downloaded.path;
    return downloaded.path;
}

// What may help after a failed download: a newer yt-dlp, a JavaScript
// runtime.
std::optional<std::string> ConversionJob::download_failure_note(const std::stop_token& stop) const {
    std::optional<std::string> note = outdated_yt_dlp_note(stop);
    if (const std::optional<std::string> runtime = js_runtime_note(failure_log_.lines))
        note = note ? *note + "\n" + *runtime : *runtime;
    return note;
}

// The source's duration scales the bar; without one the bar shows that
// work goes on.
void ConversionJob::show_bar_for(std::optional<double> duration, JobReport& report) {
    if (!duration || *duration == 0) {
        report.bar_mode(BarMode::indeterminate);
    } else {
        report.bar_mode(BarMode::determinate);
        report.bar_value(0);
    }
}

// The bar mode is known once the probes have ended, before ffmpeg starts.
// The conversion's end that is not `converted` ends the job: a stop as
// cancelled, a failure with its reason.
ConversionJob::Converted ConversionJob::convert(const std::string& input_path, SourceProbes& probes,
                                                JobReport& report, const std::stop_token& stop) {
    probes.release_lines();
    show_bar_for(probes.duration, report);
    // What explains a failure from here on is the conversion's own.
    failure_log_ = {};
    ConversionResult result = convert_followed(input_path, probes, report, stop);
    failure_log_ = std::move(result.failure);
    picture_notes_ = std::move(result.notes);
    if (result.ending == ConversionResult::Ending::stopped)
        throw proc::Stopped();
    throw_if_stopped(stop);
    if (result.ending == ConversionResult::Ending::failed)
        throw JobFailure(failure_log_.reason.empty() ? job_texts::conversion_failed
                                                     : failure_log_.reason);
    return Converted{result.output_path, probes.duration};
}

// The monitor follows this conversion only and is gone before the job
// reports its end, so no late value lands after the final one.
ConversionResult ConversionJob::convert_followed(const std::string& input_path,
                                                 const SourceProbes& probes, JobReport& report,
                                                 const std::stop_token& stop) {
    std::jthread monitor([&probes, &report](std::stop_token monitor_stop) {
        monitor_progress(probes.duration, std::move(monitor_stop), report);
    });
    ConversionSettings settings{.quality_level = parameters_.quality};
    // ffmpeg is done and the file goes slowly to the disk: nothing more to
    // follow, a full bar.
    settings.on_finishing = [&monitor, &report] {
        monitor.request_stop();
        monitor.join();
        report.status(job_texts::finishing);
        report.bar_value(1);
        report.time_left(std::nullopt);
    };
    return convert_probed(input_path, probes, parameters_.output_dir, settings, stop);
}

void ConversionJob::report_failure(const std::string& failure_text, const std::stop_token& stop) {
    report_->status(job_texts::error_status + failure_text);
    report_->message(MessageKind::error, job_texts::error_title,
                     failure_message_ ? *failure_message_
                                      : failure_report(failure_text, failure_log_,
                                                       config::FFMPEG_LOG_FILE_PATH, failure_note_),
                     stop);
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
