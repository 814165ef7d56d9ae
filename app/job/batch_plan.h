#pragma once
// How many of a batch's files convert at once, and with how many threads
// each: the machine's rule (engine/conversion_plan.h), fed with what the
// batch knows of its files and of the machine when it began.

#include "engine/conversion_plan.h"
#include "engine/converter.h"
#include "job/batch_queue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class BatchPlan {
public:
    // This machine: the cores this process may use, and the memory
    // available before the batch's first conversion.
    BatchPlan();
    // A machine of `cores` with `memory_before` available.
    BatchPlan(unsigned cores, std::optional<std::uint64_t> memory_before);

    // The threads to start the conversion of `next` with now, `files_after`
    // files waiting behind it; nothing when it should wait until a running
    // one ends. `alone` when it is the job's only file, which gets the
    // threads of a conversion that has the machine to itself. A file whose
    // load is unknown starts at once: it fails before ffmpeg runs.
    std::optional<FfmpegThreads> start_now(const std::optional<ConversionLoad>& next,
                                           std::size_t files_after, bool alone) const;
    // The conversion of `file` has started with `threads`, or has ended.
    void started(FileId file, const ConversionLoad& load, const FfmpegThreads& threads);
    void ended(FileId file);

private:
    const unsigned cores_;
    const std::optional<std::uint64_t> memory_before_;
    std::vector<std::pair<FileId, RunningConversion>> running_;
};
