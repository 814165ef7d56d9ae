#pragma once
// How many of a batch's conversions run at once, and with how many threads
// each: the job's side of the machine's rule (see engine/conversion_plan.h).

#include "engine/converter.h"

#include <cstddef>
#include <vector>

struct RunningConversion {
    std::size_t index; // in the batch
    ConversionLoad load;
    FfmpegThreads threads;
};

// Whether the conversion of `next` should start now beside `running` (at
// least one): only when that makes the whole finish sooner on this
// machine, and the memory allows it.
bool may_start_beside(const ConversionLoad& next, const std::vector<RunningConversion>& running);

// The threads of the conversion of `next`, which starts beside `running`;
// `alone` when it is the job's only file.
FfmpegThreads threads_for(const ConversionLoad& next, const std::vector<RunningConversion>& running,
                          bool alone);
