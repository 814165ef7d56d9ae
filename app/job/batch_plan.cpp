/*
 * Keeps the list of conversions under way and puts it, with the machine's cores and memory, to the
 * engine's rule that decides on threads. start_now() only reads that list: a conversion weighs on
 * later answers from started() until ended().
 */
#include "job/batch_plan.h"

#include <algorithm>

namespace {

EncodedPicture picture_of(const ConversionLoad& load) {
    return {load.width, load.height, load.profile};
}

} // namespace

BatchPlan::BatchPlan() : BatchPlan(usable_cores(), available_memory()) {}

// A count of 0 cores is taken as 1.
BatchPlan::BatchPlan(unsigned cores, std::optional<std::uint64_t> memory_before)
    : cores_(std::max(cores, 1U)), memory_before_(memory_before) {}

std::optional<FfmpegThreads> BatchPlan::start_now(const std::optional<ConversionLoad>& next,
                                                  std::size_t files_after, bool alone) const {
    if (!next)
        return FfmpegThreads{};
    const NextConversion conversion{picture_of(*next), next->duration.value_or(0), next->frame_rate,
                                    files_after};
    if (alone)
        return threads_alone(cores_, conversion);
    std::vector<RunningConversion> running;
    for (const auto& [file, conversion_running] : running_)
        running.push_back(conversion_running);
    // The leading :: picks the engine's function over this member. Available memory is read anew
    // at each call.
    return ::start_now(Machine{cores_, memory_before_, available_memory()}, running, conversion);
}

void BatchPlan::started(FileId file, const ConversionLoad& load, const FfmpegThreads& threads) {
    running_.emplace_back(file, RunningConversion{picture_of(load), threads});
}

void BatchPlan::ended(FileId file) {
    std::erase_if(running_, [file](const auto& running) { return running.first == file; });
}
