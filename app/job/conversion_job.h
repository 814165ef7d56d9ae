#pragma once
// One conversion job on a worker thread of its own: an optional download,
// then the conversion of its files as a batch (one local file is a batch of
// one; see job/conversion_batch.h). The job owns that thread and its stop
// source, waits for the jobs started before it (they use the same log and
// progress file), and decides in one place how it ended (job/job_end.h):
// succeeded, failed (the failures' texts with what explains them, in an
// "Error" message) or cancelled. It tells all of this to a JobReport.

#include "engine/failure_log.h"
#include "job/batch_queue.h"
#include "job/file_ends.h"
#include "job/job_end.h"
#include "job/job_report.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// What the user chose, as copies taken when Convert was pressed.
struct JobParameters {
    // The local files, converted in this order (several side by side where
    // the machine allows); empty when `url` is given.
    std::vector<std::string> input_paths;
    std::string url; // empty for a local file
    std::string output_dir;
    std::string quality;
    std::string cookies_from_browser;
};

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

    // Changes to the files of a job of local files while it runs (see
    // BatchQueue): files added at the end (their numbers; none once the
    // job's conversions have ended), and a waiting file removed or moved
    // before another (false when the file no longer waits). Any thread.
    std::vector<FileId> add_sources(const std::vector<std::string>& sources);
    bool remove_waiting(FileId file);
    bool move_waiting(FileId file, std::optional<FileId> before);

    bool ended() const;
    // Waits until the job has ended or `deadline` has passed; true when it
    // has ended.
    bool wait_ended_until(std::chrono::steady_clock::time_point deadline) const;
    // Waits until the job has ended or `interrupt` is requested.
    bool wait_ended(std::stop_token interrupt) const;
    // How the job ended; nothing while it runs.
    std::optional<JobOutcome> outcome() const;

private:
    // What the job's steps ended with: each file's end, and where the one
    // source was downloaded to (empty for local files).
    struct Steps {
        std::vector<FileEnd> ends;
        std::string downloaded_path;
    };

    void run(std::stop_token stop);
    void wait_for_earlier_jobs(const std::stop_token& stop);
    Steps run_steps(const std::stop_token& stop);
    // The download before the conversion: where the source went, or how the
    // download ended when it did not succeed.
    std::variant<std::string, FileEnd> download(const std::stop_token& stop);
    std::optional<std::string> download_failure_note(const FailureLog& failure,
                                                     const std::stop_token& stop) const;
    std::optional<std::string> outdated_yt_dlp_note(const std::stop_token& stop) const;
    // The status line and the message of a job that was not cancelled.
    void report_end(const JobEnd& end, const std::string& downloaded_path,
                    const std::stop_token& stop);
    void mark_ended(JobOutcome outcome);

    const JobParameters parameters_;
    const std::shared_ptr<JobReport> report_;
    std::vector<std::shared_ptr<ConversionJob>> earlier_; // the worker's, until it has waited
    // The local files; a download's one file has a batch of its own.
    BatchQueue queue_;

    mutable std::mutex mutex_;
    mutable std::condition_variable_any ended_changed_;
    std::optional<JobOutcome> outcome_;

    std::jthread worker_; // last: started once everything else exists
};
