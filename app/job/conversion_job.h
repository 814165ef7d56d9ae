#pragma once
// One conversion job: an optional download, then the conversion of the
// source, on a worker thread of its own. The job owns that thread, its stop
// source and its progress monitor, waits for the jobs started before it
// (they use the same log and progress file), and decides in one place how it
// ended: succeeded, failed (with the failure's text and the log's tail, shown
// in an "Error" message) or cancelled. It tells all of this to a JobReport.

#include "engine/failure_log.h"
#include "job/file_ends.h"
#include "job/job_report.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// What the user chose, as copies taken when Convert was pressed.
struct JobParameters {
    // The local files, converted one after the other in this order; empty
    // when `url` is given.
    std::vector<std::string> input_paths;
    std::string url; // empty for a local file
    std::string output_dir;
    std::string quality;
    std::string cookies_from_browser;
};

struct ConversionResult;
struct SourceProbes;

class ConversionJob {
public:
    // Starts the worker at once. It first waits for every job of `earlier`
    // to end, then runs the steps and reports them to `report`.
    ConversionJob(JobParameters parameters, std::shared_ptr<JobReport> report,
                  std::vector<std::shared_ptr<ConversionJob>> earlier = {});
    // Stops the job and waits for its worker.
    ~ConversionJob() = default;
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Cancel: the running child process is stopped and no further step
    // starts. The job then ends as cancelled.
    void request_stop();

    bool ended() const;
    // Waits until the job has ended or `deadline` has passed; true when it
    // has ended.
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;
    // Waits until the job has ended or `interrupt` is requested.
    bool wait_ended(std::stop_token interrupt) const;
    // How the job ended; nothing while it runs.
    std::optional<JobOutcome> outcome() const;

private:
    void run(std::stop_token stop);
    void wait_for_earlier_jobs(const std::stop_token& stop);
    void run_steps(const std::stop_token& stop);
    std::string download(const std::stop_token& stop);
    static void show_bar_for(std::optional<double> duration, JobReport& report);
    struct Converted {
        std::string output_path;
        std::optional<double> duration; // the source's, when known
    };
    // The file written from `input_path`, probed as `probes` tell (whose
    // lines it lets out first), with its bar shown on `report`; a failure
    // or a stop throws.
    Converted convert(const std::string& input_path, SourceProbes& probes, JobReport& report,
                      const std::stop_token& stop);
    ConversionResult convert_followed(const std::string& input_path, const SourceProbes& probes,
                                      JobReport& report, const std::stop_token& stop);
    // Several local files, one after the other (conversion_batch.cpp).
    void run_batch(const std::stop_token& stop);
    FileEnd convert_in_batch(const std::string& input_path, SourceProbes& probes, JobReport& report,
                             const std::stop_token& stop);
    void report_batch_end(const std::vector<FileEnd>& ends, const std::stop_token& stop);
    // Throws the failure of an output that ends before its source did.
    void check_whole_source(const Converted& converted);
    void report_success(const Converted& converted, const std::stop_token& stop);
    void report_failure(const std::string& failure_text, const std::stop_token& stop);
    std::optional<std::string> download_failure_note(const std::stop_token& stop) const;
    std::optional<std::string> outdated_yt_dlp_note(const std::stop_token& stop) const;
    void mark_ended(JobOutcome outcome);

    const JobParameters parameters_;
    const std::shared_ptr<JobReport> report_;
    std::vector<std::shared_ptr<ConversionJob>> earlier_; // the worker's, until it has waited
    // What explains a failure of the step that ran last, and a line for the
    // end of the "Error" message. The worker's only.
    FailureLog failure_log_;
    std::optional<std::string> failure_note_;
    // The whole "Error" message, when the job made it itself (several
    // files). The worker's only.
    std::optional<std::string> failure_message_;
    // What the conversion did to the picture, for the Success message. The
    // worker's only.
    std::vector<std::string> picture_notes_;
    // Where the source was downloaded to, for the Success message; empty
    // for a local file. The worker's only.
    std::string downloaded_path_;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any ended_changed_;
    std::optional<JobOutcome> outcome_;

    std::jthread worker_; // last: started once everything else exists
};
