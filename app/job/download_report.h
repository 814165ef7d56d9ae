#pragma once
// How a job tells of its download: the bar and the time left while yt-dlp
// fetches, and what the "Error" message adds when the download failed for
// want of a JavaScript runtime.

#include "engine/download_progress.h"
#include "job/job_report.h"
#include "job/time_left.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Moves a job's bar with a download, on the job's worker. The job has made
// the bar indeterminate before the download; it turns determinate with the
// first measured progress, follows the fraction of the whole download in
// steps of a thousandth and at most every bar_interval (yt-dlp tells on
// every block it reads, far more often than the bar can show), tells the
// time left at the pace so far as the conversion does, and animates again
// while yt-dlp merges the parts it fetched.
class DownloadBar {
public:
    static constexpr std::chrono::milliseconds bar_interval{25};

    explicit DownloadBar(JobReport& report) : report_(report) {}

    void show(const DownloadState& state);
    // The download has ended: a time left told is taken back.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void show_fraction(double fraction);

    JobReport& report_;
    DownloadState::Phase shown_ = DownloadState::Phase::unmeasured;
    long shown_step_ = -1;
    Clock::time_point shown_at_{};
    // Counted from the first measured progress.
    TimeLeftTeller time_left_{report_};
};

// The last line of the "Error" message when yt-dlp's standard error
// `yt_dlp_says` tells that it had no JavaScript runtime or no challenge
// solver: what the user does about it. Nothing otherwise.
std::optional<std::string> js_runtime_note(std::string_view yt_dlp_says);
