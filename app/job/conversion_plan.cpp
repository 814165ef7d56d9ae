/*
 * Lets conversions run side by side up to half the cores this process may use, whatever load is
 * passed.
 */
#include "job/conversion_plan.h"

#include <sched.h>
#include <thread>

namespace {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

bool may_start_beside(const ConversionLoad& /*next*/,
                      const std::vector<RunningConversion>& running) {
    const unsigned cores = usable_cores();
    // With 8 cores a fourth may join three; with 2 or 3 cores the limit is 1, so nothing joins a
    // running one.
    return running.size() < std::max(1u, cores / 2);
}

FfmpegThreads threads_for(const ConversionLoad& /*next*/,
                          const std::vector<RunningConversion>& /*running*/, bool alone) {
    if (alone)
        return {};
    return {2, 2};
}
