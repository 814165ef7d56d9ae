#include "job/conversion_batch.h"

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/source_probes.h"
#include "job/batch_progress.h"
#include "job/conversion_plan.h"
#include "job/file_conversion.h"
#include "job/job_folder.h"
#include "job/job_texts.h"
#include "platform/diagnostics.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// One file of the batch from its probes on. Its lines are held until its
// turn comes, that is once every file before it has ended.
struct Slot {
    explicit Slot(std::string path) : source(std::move(path)) {}
    const std::string source;
    diag::HeldLines lines{nullptr};
    std::future<SourceProbes> probing;
    std::optional<SourceProbes> probes; // once taken, until the conversion takes them
    std::optional<ConversionLoad> load;
    ConversionSettings settings;
    FileEnd end;
    bool started = false; // the batch's mutex guards these three
    bool claimed = false; // its output's name and room are held
    bool ended = false;
    std::jthread conversion; // last: joined before the rest goes
};

class Batch {
public:
    Batch(const std::vector<std::string>& sources, const BatchSettings& settings, JobReport& report,
          const std::stop_token& stop);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::vector<FileEnd> run();

private:
    bool alone() const { return slots_.size() == 1; }
    void start_probes(std::size_t index);
    // Waits for the probes of file `index` (outside the lock) and learns
    // its duration and load.
    void take_probes(std::size_t index, std::unique_lock<std::mutex>& lock);
    bool may_start(std::size_t index) const;
    void start(std::size_t index);
    void wait_for_claim(const Slot& slot, std::unique_lock<std::mutex>& lock);
    void convert(Slot& slot, std::size_t index, SourceProbes probes);
    // Lets out the lines and the logs of the files whose turn has come;
    // `mutex_` is held.
    void advance_turns();
    std::vector<FileEnd> ends();

    const BatchSettings& settings_;
    JobReport& report_;
    const std::stop_token stop_;
    std::optional<JobFolder> folder_;
    std::optional<GatheredLog> log_;
    BatchProgress bar_;
    std::mutex mutex_;
    std::condition_variable changed_; // a file claimed its output, or ended
    std::size_t running_ = 0;
    std::size_t started_ = 0;
    std::size_t turn_ = 0; // the first file whose lines are not all out
    std::vector<RunningConversion> running_loads_;
    std::vector<std::unique_ptr<Slot>> slots_; // last: their conversions end first
};

Batch::Batch(const std::vector<std::string>& sources, const BatchSettings& settings,
             JobReport& report, const std::stop_token& stop)
    : settings_(settings), report_(report), stop_(stop), bar_(report, sources.size()) {
    for (const std::string& source : sources)
        slots_.push_back(std::make_unique<Slot>(source));
    if (!alone()) {
        folder_.emplace();
        log_.emplace(config::FFMPEG_LOG_FILE_PATH);
    }
}

// Probes that nobody uses (the batch was stopped) say nothing.
Batch::~Batch() {
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->started)
            continue;
        slot->lines.discard();
        if (slot->probing.valid())
            slot->probes = slot->probing.get();
        if (slot->probes && slot->probes->lines)
            slot->probes->lines->discard();
    }
}

void Batch::start_probes(std::size_t index) {
    Slot& slot = *slots_[index];
    slot.probing = std::async(std::launch::async, [&slot, stop = stop_] {
        return probe_source(slot.source, stop, &slot.lines);
    });
}

void Batch::take_probes(std::size_t index, std::unique_lock<std::mutex>& lock) {
    Slot& slot = *slots_[index];
    if (slot.probes)
        return;
    lock.unlock();
    SourceProbes probes = slot.probing.get();
    lock.lock();
    bar_.learn_duration(index, probes.duration);
    slot.load = conversion_load(probes, settings_.quality);
    slot.probes = std::move(probes);
}

bool Batch::may_start(std::size_t index) const {
    if (running_ == 0)
        return true;
    const Slot& slot = *slots_[index];
    // A file whose picture is unknown fails at once, beside anything.
    return !slot.load || may_start_beside(*slot.load, running_loads_);
}

void Batch::start(std::size_t index) {
    Slot& slot = *slots_[index];
    slot.started = true;
    ++running_;
    ++started_;
    slot.settings.quality_level = settings_.quality;
    if (slot.load) {
        slot.settings.threads = threads_for(*slot.load, running_loads_, alone());
        running_loads_.push_back({index, *slot.load, slot.settings.threads});
    }
    slot.settings.on_claimed = [this, &slot] {
        const std::lock_guard lock(mutex_);
        slot.claimed = true;
        changed_.notify_all();
    };
    if (folder_) {
        slot.settings.log_path = folder_->file(std::to_string(index + 1) + ".log");
        slot.settings.progress_path = folder_->file(std::to_string(index + 1) + ".progress");
    }
    if (!alone())
        report_.status(job_texts::converting_one_of(started_, slots_.size()));
    bar_.begin_file(index);
    advance_turns();
    SourceProbes probes = std::move(*slot.probes);
    slot.probes.reset();
    slot.conversion = std::jthread([this, &slot, index, probes = std::move(probes)]() mutable {
        convert(slot, index, std::move(probes));
    });
}

// The next file starts only once this one holds its output's name and room
// (or has ended without): names and room go in the batch's order.
void Batch::wait_for_claim(const Slot& slot, std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&slot] { return slot.claimed || slot.ended; });
}

void Batch::convert(Slot& slot, std::size_t index, SourceProbes probes) {
    FileEnd end;
    {
        const diag::LinesInto into(slot.lines);
        end = convert_source(slot.source, probes, settings_.output_dir, slot.settings,
                             bar_.file_bar(index), stop_);
    }
    bar_.end_file(index);
    const std::lock_guard lock(mutex_);
    slot.end = std::move(end);
    slot.ended = true;
    --running_;
    std::erase_if(running_loads_,
                  [index](const RunningConversion& running) { return running.index == index; });
    advance_turns();
    changed_.notify_all();
}

void Batch::advance_turns() {
    while (turn_ < slots_.size() && slots_[turn_]->started) {
        Slot& slot = *slots_[turn_];
        slot.lines.release();
        if (!slot.ended)
            return;
        if (log_)
            log_->append(slot.source, slot.settings.log_path);
        ++turn_;
    }
}

std::vector<FileEnd> Batch::run() {
    if (alone())
        report_.status(job_texts::converting);
    std::unique_lock lock(mutex_);
    std::size_t next = 0;
    start_probes(0);
    while (true) {
        while (next < slots_.size() && !stop_.stop_requested()) {
            take_probes(next, lock);
            if (stop_.stop_requested() || !may_start(next))
                break;
            start(next);
            if (next + 1 < slots_.size())
                start_probes(next + 1);
            wait_for_claim(*slots_[next], lock);
            ++next;
        }
        if (running_ == 0 && (next == slots_.size() || stop_.stop_requested()))
            break;
        const std::size_t running = running_;
        changed_.wait(lock, [&] { return running_ < running; });
    }
    lock.unlock();
    bar_.finish();
    return ends();
}

std::vector<FileEnd> Batch::ends() {
    std::vector<FileEnd> ends;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->started) {
            ends.push_back(slot->end);
        } else {
            FileEnd not_started;
            not_started.source = slot->source;
            ends.push_back(std::move(not_started));
        }
    }
    return ends;
}

} // namespace

std::vector<FileEnd> convert_batch(const std::vector<std::string>& sources,
                                   const BatchSettings& settings, JobReport& report,
                                   const std::stop_token& stop) {
    if (sources.empty())
        return {};
    Batch batch(sources, settings, report, stop);
    return batch.run();
}
