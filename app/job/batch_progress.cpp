/*
 * Turns the progress of several conversions into one bar value that does not fall, weighing each
 * file by its length. Each conversion reports to its own FileBar, whose bar values go to
 * file_value(); that raises the file's fraction and has show() work out the whole again from
 * files_. Conversions may report from different threads, so the public methods take mutex_, while
 * find() and show() expect it held. The report is called under that lock and must not call back
 * into this object.
 */
#include "job/batch_progress.h"

#include <algorithm>
#include <cmath>

namespace {

// A length of zero or less counts as unknown, so that no file weighs nothing.
bool known_length(const std::optional<double>& duration) {
    return duration && *duration > 0;
}

// A file's share: its duration, or the average of those known.
double weight(const std::vector<std::optional<double>>& durations, std::size_t index) {
    if (known_length(durations[index]))
        return *durations[index];
    double known = 0;
    std::size_t count = 0;
    for (const std::optional<double>& duration : durations)
        if (known_length(duration)) {
            known += *duration;
            ++count;
        }
    // With lengths 60, unknown and 120, the unknown file weighs 90. When none is known, each
    // weighs 1.
    return count == 0 ? 1.0 : known / static_cast<double>(count);
}

} // namespace

double batch_fraction(const std::vector<std::optional<double>>& durations,
                      const std::vector<double>& done) {
    double reached = 0;
    double total = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const double share = weight(durations, i);
        total += share;
        // Lengths 60 and 120 with 1.0 and 0.5 done give (60 + 60) / 180, about 0.67. A file
        // without an entry in `done` counts as not begun.
        reached += share * std::clamp(i < done.size() ? done[i] : 0.0, 0.0, 1.0);
    }
    return total > 0 ? reached / total : 0;
}

class BatchProgress::FileBar final : public JobReport {
public:
    FileBar(BatchProgress& batch, FileId file) : batch_(batch), file_(file) {}
    void bar_value(double value) override { batch_.file_value(file_, value); }
    void status(const std::string&) override {}
    void bar_mode(BarMode) override {}
    void time_left(std::optional<std::chrono::seconds>) override {}
    void message(MessageKind, const std::string&, const std::string&, std::stop_token) override {}
    void success_message(const std::string&, const std::string&, const std::vector<std::string>&,
                         const std::string&, std::stop_token) override {}
    void file_state(std::size_t, const FileState&) override {}
    void ended(JobOutcome) override {}

private:
    BatchProgress& batch_;
    const FileId file_;
};

// alone_ is settled here: files added later do not change it.
BatchProgress::BatchProgress(JobReport& report, const std::vector<FileId>& files)
    : report_(report), alone_(files.size() == 1) {
    set_files(files);
}

BatchProgress::~BatchProgress() = default;

void BatchProgress::set_files(const std::vector<FileId>& files) {
    const std::lock_guard lock(mutex_);
    std::vector<File> kept;
    for (const FileId id : files) {
        // find() looks in the old files_, so the new list is built apart and replaces it after the
        // loop. A known file keeps its length and progress.
        const File* known = find(id);
        kept.push_back(known ? *known : File{id});
    }
    files_ = std::move(kept);
    // Bars of removed files stay, as file_bar() has given out references to them.
    for (const FileId id : files)
        if (!file_bars_.contains(id))
            file_bars_.emplace(id, std::make_unique<FileBar>(*this, id));
}

// The pointer is good only under the lock and until set_files() replaces the list.
BatchProgress::File* BatchProgress::find(FileId file) {
    const auto found =
        std::find_if(files_.begin(), files_.end(), [file](const File& f) { return f.id == file; });
    return found == files_.end() ? nullptr : &*found;
}

void BatchProgress::learn_duration(FileId file, std::optional<double> duration) {
    const std::lock_guard lock(mutex_);
    // An unknown length does not wipe out one learned before.
    if (File* found = find(file); found && known_length(duration))
        found->duration = duration;
}

void BatchProgress::begin_file(FileId file) {
    const std::lock_guard lock(mutex_);
    const File* found = find(file);
    if (alone_ && found && !found->duration) {
        // One file of unknown length: the bar shows that work goes on.
        report_.bar_mode(BarMode::indeterminate);
        return;
    }
    if (!shown_)
        report_.bar_mode(BarMode::determinate);
    show();
}

void BatchProgress::file_value(FileId file, double fraction) {
    const std::lock_guard lock(mutex_);
    File* found = find(file);
    if (!found)
        return;
    // A value below the one reached is ignored.
    found->done = std::max(found->done, fraction);
    const long hundredths = std::lround(found->done * 100);
    // 0.251 and 0.254 both round to 25 and are told once; 0.256 gives 26. The start value of -1
    // lets even 0 be told.
    if (hundredths != found->told_hundredths) {
        found->told_hundredths = hundredths;
        FileState converting;
        converting.phase = FileState::Phase::converting;
        converting.duration = found->duration;
        converting.fraction = found->done;
        report_.file_state(file, converting);
    }
    // Set before show(), so that this first value already counts for the pace.
    progressed_ = true;
    show();
}

void BatchProgress::end_file(FileId file) {
    const std::lock_guard lock(mutex_);
    if (File* found = find(file))
        found->done = 1.0;
}

void BatchProgress::finish() {
    const std::lock_guard lock(mutex_);
    time_left_.take_back();
}

JobReport& BatchProgress::file_bar(FileId file) {
    const std::lock_guard lock(mutex_);
    // at() throws for a file that set_files() never saw.
    return *file_bars_.at(file);
}

void BatchProgress::show() {
    std::vector<std::optional<double>> durations;
    std::vector<double> done;
    for (const File& file : files_) {
        durations.push_back(file.duration);
        done.push_back(file.done);
    }
    // When a file half done is joined by one of equal length, the sum drops from 0.5 to 0.25; the
    // bar stays at 0.5 until the two together pass it.
    const double fraction = std::max(shown_.value_or(0.0), batch_fraction(durations, done));
    // An empty shown_ differs from any number, so the first call tells even 0.
    if (fraction != shown_) {
        shown_ = fraction;
        report_.bar_value(fraction);
    }
    // The pace counts from the first progress, so that the first ffmpeg's
    // start and the probes before it do not count.
    if (progressed_)
        time_left_.progress(fraction);
}
