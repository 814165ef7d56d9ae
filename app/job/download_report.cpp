#include "job/download_report.h"

#include "engine/downloader.h"
#include "job/job_texts.h"
#include "job/time_left.h"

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
        tell_time_left(std::nullopt);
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
    if (!first_)
        first_.emplace(now, fraction);
    // A full bar is always shown: the download's end may come before the
    // next interval.
    const long step = std::lround(fraction * steps);
    if (step != shown_step_ && (now - shown_at_ >= bar_interval || fraction >= 1)) {
        shown_step_ = step;
        shown_at_ = now;
        report_.bar_value(fraction);
    }
    tell_time_left(time_left(first_->second, fraction, now - first_->first));
}

void DownloadBar::tell_time_left(std::optional<std::chrono::seconds> left) {
    if (left == told_)
        return;
    told_ = left;
    report_.time_left(left);
}

void DownloadBar::finish() {
    tell_time_left(std::nullopt);
}

std::optional<std::string> js_runtime_note(std::string_view yt_dlp_says) {
    if (!yt_dlp_lacked_js_runtime(yt_dlp_says))
        return std::nullopt;
    return job_texts::needs_js_runtime;
}
