#include "job/conversion_batch.h"

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/source_probes.h"
#include "job/batch_plan.h"
#include "job/batch_progress.h"
#include "job/file_conversion.h"
#include "job/job_folder.h"
#include "job/job_texts.h"
#include "platform/diagnostics.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// One file of the batch from its probes on. Its lines are held until its
// turn comes, that is once every file started before it has ended.
struct Slot {
    explicit Slot(QueuedFile queued) : file(std::move(queued)) {}
    const QueuedFile file;
    diag::HeldLines lines{nullptr};
    std::future<SourceProbes> probing;
    std::optional<SourceProbes> probes; // once taken, until the conversion takes them
    std::optional<ConversionLoad> load;
    ConversionSettings settings;
    FileEnd end;
    bool started = false;   // the batch's mutex guards these three
    bool claimed = false;   // its output's name and room are held
    bool finishing = false; // its output goes to the disk
    bool ended = false;
    std::jthread conversion; // last: joined before the rest goes
};

// The state of a file that ended as `end`.
FileState state_of(const FileEnd& end, std::optional<double> duration) {
    FileState state;
    state.duration = duration;
    switch (end.kind) {
    case FileEnd::Kind::succeeded: {
        state.phase = FileState::Phase::converted;
        state.output_path = end.output_path;
        std::error_code error;
        state.output_bytes = std::filesystem::file_size(end.output_path, error);
        break;
    }
    case FileEnd::Kind::failed:
        state.phase = FileState::Phase::failed;
        state.failure_text = end.failure_text;
        state.explanation = end.explanation;
        break;
    case FileEnd::Kind::stopped:
    case FileEnd::Kind::not_started:
        state.phase = FileState::Phase::not_started;
        break;
    }
    return state;
}

class Batch {
public:
    Batch(BatchQueue& queue, const BatchSettings& settings, JobReport& report,
          const std::stop_token& stop);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::vector<FileEnd> run();

private:
    bool alone() const { return alone_; }
    // The slot of `file`, its probes started, made when first asked for.
    Slot& slot_for(const QueuedFile& file);
    // Waits for the probes of `slot` (outside the lock) and learns its
    // duration and load.
    void take_probes(Slot& slot, std::unique_lock<std::mutex>& lock);
    // Starts the first waiting file when it may start; false when none
    // did.
    bool start_next(std::unique_lock<std::mutex>& lock);
    void start(Slot& slot, const FfmpegThreads& threads);
    void wait_for_claim(const Slot& slot, std::unique_lock<std::mutex>& lock);
    void convert(Slot& slot, SourceProbes probes);
    void finishing(Slot& slot);
    void tell_count();
    // The queue changed: the bar's files, the count, and the loop woken.
    void queue_changed();
    // Lets out the lines and the logs of the files whose turn has come;
    // `mutex_` is held.
    void advance_turns();
    std::vector<FileEnd> ends();

    BatchQueue& queue_;
    const BatchSettings& settings_;
    JobReport& report_;
    const std::stop_token stop_;
    const bool alone_;
    std::optional<JobFolder> folder_;
    std::optional<GatheredLog> log_;
    BatchProgress bar_;
    std::mutex mutex_;
    std::condition_variable changed_; // a file claimed its output or ended, or the queue changed
    unsigned long long queue_changes_ = 0;
    std::vector<FileId> told_waiting_; // the files told as waiting when they came
    std::size_t running_ = 0;
    std::size_t started_count_ = 0;
    BatchPlan plan_;                                // the machine as the batch began
    std::vector<Slot*> started_;                    // in the order started
    std::size_t turn_ = 0;                          // the first of them whose lines are not all out
    std::map<FileId, std::unique_ptr<Slot>> slots_; // last: their conversions end first
};

std::vector<FileId> ids_of(const std::vector<QueuedFile>& files) {
    std::vector<FileId> ids;
    for (const QueuedFile& file : files)
        ids.push_back(file.id);
    return ids;
}

Batch::Batch(BatchQueue& queue, const BatchSettings& settings, JobReport& report,
             const std::stop_token& stop)
    : queue_(queue), settings_(settings), report_(report), stop_(stop), alone_(queue.size() == 1),
      bar_(report, ids_of(queue.files())) {
    if (alone()) {
        // One file is converted as a job of one file does, to its end:
        // nothing joins it.
        queue_.close();
        remove_left_job_folders();
    } else {
        folder_.emplace();
        log_.emplace(config::FFMPEG_LOG_FILE_PATH);
    }
    for (const QueuedFile& file : queue_.files()) {
        told_waiting_.push_back(file.id);
        report_.file_state(file.id, {});
    }
    queue_.on_change([this] { queue_changed(); });
}

// Probes that nobody uses (the batch was stopped) say nothing.
Batch::~Batch() {
    queue_.on_change({});
    for (const auto& [id, slot] : slots_) {
        if (slot->started)
            continue;
        slot->lines.discard();
        if (slot->probing.valid())
            slot->probes = slot->probing.get();
        if (slot->probes && slot->probes->lines)
            slot->probes->lines->discard();
    }
}

Slot& Batch::slot_for(const QueuedFile& file) {
    std::unique_ptr<Slot>& slot = slots_[file.id];
    if (!slot) {
        slot = std::make_unique<Slot>(file);
        slot->probing = std::async(std::launch::async, [&held = slot->lines, file, stop = stop_] {
            return probe_source(file.source, stop, &held);
        });
    }
    return *slot;
}

void Batch::take_probes(Slot& slot, std::unique_lock<std::mutex>& lock) {
    if (slot.probes)
        return;
    lock.unlock();
    SourceProbes probes = slot.probing.get();
    lock.lock();
    bar_.learn_duration(slot.file.id, probes.duration);
    slot.load = conversion_load(probes, settings_.quality);
    FileState waiting;
    waiting.duration = probes.duration;
    report_.file_state(slot.file.id, waiting);
    slot.probes = std::move(probes);
}

bool Batch::start_next(std::unique_lock<std::mutex>& lock) {
    const std::optional<QueuedFile> next = queue_.next_waiting();
    if (!next || stop_.stop_requested())
        return false;
    Slot& slot = slot_for(*next);
    take_probes(slot, lock);
    // The file may have been moved or removed while its probes ran.
    if (queue_.next_waiting() != next)
        return true;
    if (stop_.stop_requested())
        return false;
    const std::optional<FfmpegThreads> threads =
        plan_.start_now(slot.load, queue_.waiting() - 1, alone());
    if (!threads || !queue_.take(next->id))
        return false;
    start(slot, *threads);
    if (const std::optional<QueuedFile> after = queue_.next_waiting())
        slot_for(*after);
    wait_for_claim(slot, lock);
    return true;
}

void Batch::start(Slot& slot, const FfmpegThreads& threads) {
    const FileId id = slot.file.id;
    slot.started = true;
    started_.push_back(&slot);
    ++running_;
    ++started_count_;
    slot.settings.quality_level = settings_.quality;
    slot.settings.threads = threads;
    if (slot.load)
        plan_.started(id, *slot.load, threads);
    slot.settings.on_claimed = [this, &slot] {
        const std::lock_guard lock(mutex_);
        slot.claimed = true;
        changed_.notify_all();
    };
    if (folder_) {
        slot.settings.log_path = folder_->file(std::to_string(id + 1) + ".log");
        slot.settings.progress_path = folder_->file(std::to_string(id + 1) + ".progress");
    }
    if (!alone())
        tell_count();
    FileState converting;
    converting.phase = FileState::Phase::converting;
    converting.duration = slot.probes->duration;
    report_.file_state(id, converting);
    bar_.begin_file(id);
    advance_turns();
    SourceProbes probes = std::move(*slot.probes);
    slot.probes.reset();
    slot.conversion = std::jthread(
        [this, &slot, probes = std::move(probes)]() mutable { convert(slot, std::move(probes)); });
}

// The next file starts only once this one holds its output's name and room
// (or has ended without): names and room go in the batch's order.
void Batch::wait_for_claim(const Slot& slot, std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&slot] { return slot.claimed || slot.ended; });
}

void Batch::convert(Slot& slot, SourceProbes probes) {
    const std::optional<double> duration = probes.duration;
    FileEnd end;
    {
        const diag::LinesInto into(slot.lines);
        end = convert_source(
            slot.file.source, probes, settings_.output_dir, slot.settings,
            bar_.file_bar(slot.file.id), [this, &slot] { finishing(slot); }, stop_);
    }
    bar_.end_file(slot.file.id);
    const std::lock_guard lock(mutex_);
    report_.file_state(slot.file.id, state_of(end, duration));
    slot.end = std::move(end);
    slot.ended = true;
    --running_;
    plan_.ended(slot.file.id);
    advance_turns();
    changed_.notify_all();
}

// A file whose output goes slowly to the disk (a large file, a USB stick)
// is all but done; when nothing else is being converted or waits, the
// status says what the batch is waiting for.
void Batch::finishing(Slot& slot) {
    bar_.file_value(slot.file.id, 1.0);
    const std::lock_guard lock(mutex_);
    slot.finishing = true;
    const bool converting = std::any_of(started_.begin(), started_.end(), [](const Slot* other) {
        return !other->ended && !other->finishing;
    });
    if (!converting && !queue_.next_waiting()) {
        bar_.finish();
        report_.status(job_texts::finishing);
    }
}

void Batch::tell_count() {
    report_.status(alone() ? job_texts::converting
                           : job_texts::converting_one_of(started_count_, queue_.size()));
}

void Batch::queue_changed() {
    const std::lock_guard lock(mutex_);
    bar_.set_files(ids_of(queue_.files()));
    for (const QueuedFile& file : queue_.files())
        if (std::find(told_waiting_.begin(), told_waiting_.end(), file.id) == told_waiting_.end()) {
            told_waiting_.push_back(file.id);
            report_.file_state(file.id, {});
        }
    if (started_count_ > 0)
        tell_count();
    ++queue_changes_;
    changed_.notify_all();
}

void Batch::advance_turns() {
    while (turn_ < started_.size()) {
        Slot& slot = *started_[turn_];
        slot.lines.release();
        if (!slot.ended)
            return;
        if (log_)
            log_->append(slot.file.source, slot.settings.log_path);
        ++turn_;
    }
}

std::vector<FileEnd> Batch::run() {
    if (alone())
        tell_count();
    std::unique_lock lock(mutex_);
    if (const std::optional<QueuedFile> first = queue_.next_waiting())
        slot_for(*first);
    while (true) {
        while (start_next(lock)) {
        }
        const bool waiting = queue_.next_waiting().has_value() && !stop_.stop_requested();
        if (running_ == 0 && !waiting)
            break;
        const std::size_t running = running_;
        const unsigned long long changes = queue_changes_;
        changed_.wait(lock, [&] { return running_ < running || queue_changes_ != changes; });
    }
    queue_.close();
    lock.unlock();
    bar_.finish();
    return ends();
}

std::vector<FileEnd> Batch::ends() {
    std::vector<FileEnd> ends;
    for (const QueuedFile& file : queue_.files()) {
        const auto slot = slots_.find(file.id);
        if (slot != slots_.end() && slot->second->started) {
            ends.push_back(slot->second->end);
            continue;
        }
        FileEnd not_started;
        not_started.source = file.source;
        report_.file_state(file.id, state_of(not_started, std::nullopt));
        ends.push_back(std::move(not_started));
    }
    return ends;
}

} // namespace

std::vector<FileEnd> convert_batch(BatchQueue& queue, const BatchSettings& settings,
                                   JobReport& report, const std::stop_token& stop) {
    if (queue.size() == 0)
        return {};
    Batch batch(queue, settings, report, stop);
    return batch.run();
}

std::vector<FileEnd> convert_batch(const std::vector<std::string>& sources,
                                   const BatchSettings& settings, JobReport& report,
                                   const std::stop_token& stop) {
    BatchQueue queue(sources);
    return convert_batch(queue, settings, report, stop);
}
