#include "job/download_report.h"

#include "engine/downloader.h"
#include "job/job_texts.h"

#include <cmath>

namespace {

// The steps of the bar's value that are worth telling.
constexpr double steps = 1000;

} // namespace

void DownloadBar::show(const DownloadState& state) {
    switch (state.phase) {
    case DownloadState::Phase::unmeasured:
        return; // the bar animates already
    case DownloadState::Phase::fetching:
        show_fraction(state.fraction);
        return;
    case DownloadState::Phase::merging:
        if (shown_ == DownloadState::Phase::merging)
            return;
        shown_ = DownloadState::Phase::merging;
        time_left_.take_back();
        report_.bar_mode(BarMode::indeterminate);
        return;
    }
}

void DownloadBar::show_fraction(double fraction) {
    if (shown_ != DownloadState::Phase::fetching) {
        shown_ = DownloadState::Phase::fetching;
        report_.bar_mode(BarMode::determinate);
    }
    const Clock::time_point now = Clock::now();
    // A full bar is always shown: the download's end may come before the
    // next interval.
    const long step = std::lround(fraction * steps);
    if (step != shown_step_ && (now - shown_at_ >= bar_interval || fraction >= 1)) {
        shown_step_ = step;
        shown_at_ = now;
        report_.bar_value(fraction);
    }
    time_left_.progress(fraction, now);
}

void DownloadBar::finish() {
    time_left_.take_back();
}

std::optional<std::string> js_runtime_note(std::string_view yt_dlp_says) {
    if (!yt_dlp_lacked_js_runtime(yt_dlp_says))
        return std::nullopt;
    return job_texts::needs_js_runtime;
}
