#include "window/progress_bar.h"

#include "platform/clock_text.h"
#include "window/window_texts.h"

#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QProgressBar>

namespace {

// Steps of the Qt bar for the whole range: fine enough that the fill moves
// smoothly across a wide window.
constexpr int STEPS = 1000;

} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent), bar_(new QProgressBar(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
    bar_->setOrientation(Qt::Horizontal);
    bar_->setAlignment(Qt::AlignCenter);
    setSizePolicy(bar_->sizePolicy());
    refresh();
}

void ProgressBar::set_value(double value) {
    // NaN is taken as no progress.
    const double shown = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const bool changed = shown != value_;
    value_ = shown;
    refresh();
    if (changed)
        emit value_changed(value_);
}

void ProgressBar::set_mode(Mode mode) {
    mode_ = mode;
    time_left_.reset();
    refresh();
}

void ProgressBar::set_time_left(std::optional<std::chrono::seconds> left) {
    time_left_ = left;
    refresh();
}

void ProgressBar::start() {
    animating_ = true;
    refresh();
}

void ProgressBar::stop() {
    animating_ = false;
    refresh();
}

void ProgressBar::refresh() {
    if (mode_ == Mode::indeterminate && animating_) {
        // A range of 0..0 is Qt's busy indicator.
        bar_->setTextVisible(false);
        bar_->setRange(0, 0);
        return;
    }
    // Qt fills in the percentage for "%p".
    bar_->setFormat(time_left_ ? window_text::bar_with_time_left.arg(
                                     QString::fromStdString(clock_text(*time_left_)))
                               : window_text::bar_percentage);
    bar_->setRange(0, STEPS);
    bar_->setValue(static_cast<int>(std::lround(value_ * STEPS)));
    bar_->setTextVisible(mode_ == Mode::determinate);
}
