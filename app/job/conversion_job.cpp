#include "job/conversion_job.h"

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/downloader.h"
#include "engine/media_probe.h"
#include "engine/mov_duration.h"
#include "engine/output_size.h"
#include "engine/progress_file.h"
#include "job/download_report.h"
#include "job/failure_report.h"
#include "job/job_end.h"
#include "job/progress_monitor.h"
#include "job/source_end.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/text_reading.h"

#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace {

// A failure the job raises with a text of its own.
class JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Between two steps: a stop asked for means no further step starts.
void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw proc::Stopped();
}

// A file the Success message names: its path, and its size.
std::string file_and_size(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return path;
    return path + " (" + decimal_size(size) + ")";
}

// The Success message's details: the file written; after a download, both
// files with their captions.
std::string success_details(const std::string& output_path, const std::string& downloaded_path) {
    if (downloaded_path.empty())
        return file_and_size(output_path);
    return "Converted file: " + file_and_size(output_path) +
           "\nDownloaded source: " + file_and_size(downloaded_path);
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
    const std::string input_path =
        parameters_.url.empty() ? parameters_.input_paths.front() : download(stop);

    report_->status("Converting video...");
    const std::optional<Converted> converted = convert(input_path, stop);
    throw_if_stopped(stop);
    if (!converted)
        throw JobFailure(failure_log_.reason.empty() ? "Conversion failed. Check logs for details."
                                                     : failure_log_.reason);
    check_whole_source(*converted);

    report_->status("Conversion successful!");
    report_->bar_value(1);
    std::string details = success_details(converted->output_path, downloaded_path_);
    for (const std::string& note : picture_notes_)
        details += "\n" + note;
    report_->success_message("Success", "Conversion completed successfully!",
                             {converted->output_path}, details, stop);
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

std::string ConversionJob::download(const std::stop_token& stop) {
    report_->status("Downloading video...");
    report_->bar_mode(BarMode::indeterminate);
    DownloadBar bar(*report_);
    const DownloadOptions options{[&bar](const DownloadState& state) { bar.show(state); },
                                  js_runtime_for_yt_dlp(stop)};
    const std::optional<std::string> downloaded =
        download_video(parameters_.url, parameters_.output_dir, parameters_.cookies_from_browser,
                       stop, &failure_log_, options);
    bar.finish();
    report_->bar_mode(BarMode::determinate);
    throw_if_stopped(stop);
    if (!downloaded) {
        failure_note_ = outdated_yt_dlp_note(stop);
        if (const std::optional<std::string> note = js_runtime_note(failure_log_.lines))
            failure_note_ = failure_note_ ? *failure_note_ + "\n" + *note : *note;
        throw JobFailure("Download failed.");
    }
    downloaded_path_ = *downloaded;
    return *downloaded;
}

// The source's duration scales the bar; without one the bar shows that
// work goes on.
void ConversionJob::show_bar_for(std::optional<double> duration) {
    if (!duration || *duration == 0) {
        report_->bar_mode(BarMode::indeterminate);
    } else {
        report_->bar_mode(BarMode::determinate);
        report_->bar_value(0);
    }
}

// The duration probe runs beside the conversion's own two probes, since
// each costs mostly the start of an ffprobe process; only the monitor needs
// the duration, and not before ffmpeg's first progress. The lines of the
// conversion are held back until the duration probe has printed its own,
// so they come out in the order of one probe after the other.
std::optional<ConversionJob::Converted> ConversionJob::convert(const std::string& input_path,
                                                               const std::stop_token& stop) {
    diag::HeldLines duration_lines;
    diag::HeldLines conversion_lines;
    std::future<std::optional<double>> duration_probe =
        std::async(std::launch::async, [&input_path, &stop, &duration_lines] {
            const diag::LinesInto into(duration_lines);
            return get_video_duration(input_path, stop);
        });
    std::optional<double> duration;
    std::exception_ptr duration_error;
    std::once_flag duration_known;
    const auto learn_duration = [&] {
        std::call_once(duration_known, [&] {
            try {
                duration = duration_probe.get();
            } catch (const proc::Stopped&) {
                // The job is being stopped; it ends cancelled whatever.
            } catch (...) {
                duration_error = std::current_exception();
            }
            duration_lines.release();
            conversion_lines.release();
            show_bar_for(duration);
        });
    };

    bool converted = false;
    std::string output_path;
    std::exception_ptr conversion_error;
    {
        // The monitor follows this conversion only and is gone before the
        // job reports its end, so no late value lands after the final one.
        const std::jthread monitor([&](std::stop_token monitor_stop) {
            learn_duration();
            monitor_progress(duration, std::move(monitor_stop), *report_);
        });
        const diag::LinesInto into(conversion_lines);
        // What explains a failure from here on is the conversion's own.
        failure_log_ = {};
        try {
            // The size check before ffmpeg starts needs the duration.
            converted = convert_video(input_path, parameters_.output_dir, parameters_.quality, stop,
                                      &failure_log_, &output_path, &picture_notes_, [&] {
                                          learn_duration();
                                          return duration;
                                      });
        } catch (...) {
            conversion_error = std::current_exception();
        }
    }
    learn_duration();
    // An error of the duration probe came first, as it would have one probe
    // after the other.
    if (duration_error)
        std::rethrow_exception(duration_error);
    if (conversion_error)
        std::rethrow_exception(conversion_error);
    if (!converted)
        return std::nullopt;
    return Converted{output_path, duration};
}

void ConversionJob::report_failure(const std::string& failure_text, const std::stop_token& stop) {
    report_->status("Error: " + failure_text);
    report_->message(
        MessageKind::error, "Error",
        failure_report(failure_text, failure_log_, config::FFMPEG_LOG_FILE_PATH, failure_note_),
        stop);
}

// Sites change often, and yt-dlp follows them in new releases: a download
// that fails with an old one may well work with a current one.
std::optional<std::string> ConversionJob::outdated_yt_dlp_note(const std::stop_token& stop) const {
    const std::optional<std::string> version = yt_dlp_version(stop);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    if (!version || !yt_dlp_is_outdated(*version, today))
        return std::nullopt;
    return "This yt-dlp (" + *version +
           ") is more than 180 days old. Sites change often, so an update of yt-dlp may fix "
           "this.";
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
