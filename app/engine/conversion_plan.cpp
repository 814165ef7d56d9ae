#include "engine/conversion_plan.h"

#include "platform/text_reading.h"

#include <algorithm>
#include <sched.h>

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// ffmpeg's own counts on `cores`: one encoder thread a core; one decoder
// thread more than the cores, at most 16, and one on a single core.
FfmpegThreads ffmpeg_defaults(unsigned cores) {
    return {cores > 1 ? std::min(cores + 1, 16U) : 1, cores};
}

// `threads` with each count that ffmpeg would choose by itself on `cores`
// left to it, so that a conversion the rule leaves alone runs as before.
FfmpegThreads left_to_ffmpeg_where_same(FfmpegThreads threads, unsigned cores) {
    const FfmpegThreads own = ffmpeg_defaults(cores);
    if (threads.decoder == own.decoder)
        threads.decoder = 0;
    if (threads.encoder == own.encoder)
        threads.encoder = 0;
    return threads;
}

// The counts that 0 stands for, on `cores`.
FfmpegThreads actual(const FfmpegThreads& threads, unsigned cores) {
    const FfmpegThreads own = ffmpeg_defaults(cores);
    return {threads.decoder ? threads.decoder : own.decoder,
            threads.encoder ? threads.encoder : own.encoder};
}

std::vector<std::string> thread_options(unsigned count) {
    if (count == 0)
        return {};
    return {"-threads", std::to_string(count)};
}

// 16x16 macroblocks, a partial one counting whole.
std::uint64_t macroblocks(const EncodedPicture& picture) {
    const auto blocks = [](int pixels) { return static_cast<std::uint64_t>(pixels + 15) / 16; };
    return blocks(std::max(picture.width, 0)) * blocks(std::max(picture.height, 0));
}

// Bytes a pixel of a frame in the pixel format that `profile` encodes
// from: 4:2:2 8-bit, 4:2:2 10-bit, 4:4:4 10-bit (10 bits in 16).
std::uint64_t encoded_pixel_bytes(std::string_view profile) {
    if (profile == "dnxhr_444")
        return 6;
    if (profile == "dnxhr_hqx")
        return 4;
    return 2;
}

// The encoder's contexts for `encoder` threads: one, or one a frame
// thread and the one they are copied from.
std::uint64_t encoder_contexts(unsigned encoder) {
    return encoder <= 1 ? 1 : encoder + 1ULL;
}

// The frames of `next`, a phone's 30 a second when its rate is unknown.
double frames_of(const NextConversion& next) {
    return next.duration * (next.frame_rate > 0 ? next.frame_rate : 30);
}

// Whether `next` is known to be short: 12 s at 30 frames a second.
bool is_short(const NextConversion& next) {
    const double frames = frames_of(next);
    return frames > 0 && frames <= 360;
}

// The encoder threads worth their start for `next`. The contexts that
// ffmpeg's own count opens beyond four cost a second before the first frame
// at 1080p (several at 4K); four threads keep up with the rest of ffmpeg
// on a clean picture, but a noisy one takes the encoder twice as long, and
// then the threads beyond four gain back that second in about 450 frames.
// So a clip shorter than that, with a margin, starts sooner with four and
// is no slower for any picture; a longer one, or one of unknown length,
// keeps ffmpeg's own count.
unsigned encoder_threads_worth(const NextConversion& next, unsigned cores) {
    return is_short(next) ? 4 : cores;
}

// The threads of a conversion with `cores` to itself, each count given.
FfmpegThreads threads_on(unsigned cores, const NextConversion& next) {
    FfmpegThreads threads = ffmpeg_defaults(cores);
    threads.encoder = std::min(threads.encoder, encoder_threads_worth(next, cores));
    return threads;
}

// The threads of a conversion that shares the machine with others, with
// `share` cores of the machine's for itself. With a core or less each, a
// conversion gets two threads of each kind: eight at once on 8 cores were
// as fast as with one of each on ffmpeg 5.1 (which then does a conversion
// in one thread) and much faster on 7.1, and the threads let a conversion
// that outlasts the others take up the cores that they leave.
FfmpegThreads threads_beside(unsigned share, const NextConversion& next) {
    if (share >= 2)
        return threads_on(share, next);
    return {2, 2};
}

// The most conversions that run side by side on `cores`.
unsigned side_by_side_limit(unsigned cores) {
    return cores;
}

// The conversions that will share the cores once `running` are joined by
// the next file and as many of the `files_after` it as the cores take.
unsigned side_by_side(unsigned cores, std::size_t running, std::size_t files_after) {
    const std::size_t wanted = running + 1 + files_after;
    return static_cast<unsigned>(std::min<std::size_t>(wanted, side_by_side_limit(cores)));
}

} // namespace

std::vector<std::string> decoder_thread_options(const FfmpegThreads& threads) {
    return thread_options(threads.decoder);
}

std::vector<std::string> encoder_thread_options(const FfmpegThreads& threads) {
    return thread_options(threads.encoder);
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

std::optional<std::uint64_t> mem_available_in(std::string_view meminfo) {
    for (std::string_view line : text::split_lines(meminfo)) {
        constexpr std::string_view key = "MemAvailable:";
        if (!line.starts_with(key))
            continue;
        line = text::trim(line.substr(key.size()));
        if (!line.ends_with(" kB"))
            return std::nullopt;
        const auto kib =
            text::exact_number<std::uint64_t>(text::trim(line.substr(0, line.size() - 3)));
        if (!kib)
            return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> available_memory() {
    try {
        return mem_available_in(text::read_file_bytes("/proc/meminfo"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::uint64_t estimated_peak_memory(const EncodedPicture& picture, const FfmpegThreads& threads,
                                    unsigned cores) {
    const FfmpegThreads counts = actual(threads, cores);
    const std::uint64_t pixels = macroblocks(picture) * 256;
    // Each encoder context's rate-control table: 1025 quantiser steps of
    // 8 bytes for every macroblock, and the rest of the context.
    const std::uint64_t context = macroblocks(picture) * 1025 * 8 + 2 * mib;
    // The decoder's frames (yuv420p, 1.5 bytes a pixel) in flight, a few a
    // thread, and the frames converted for the encoder queued between
    // ffmpeg's stages.
    const std::uint64_t decoded = pixels * 3 / 2 * (8 + 2ULL * counts.decoder);
    const std::uint64_t converted = pixels * encoded_pixel_bytes(picture.profile) * 12;
    // ffmpeg's code and libraries.
    const std::uint64_t program = 64 * mib;
    const std::uint64_t peak =
        program + decoded + converted + encoder_contexts(counts.encoder) * context;
    return peak + peak / 4;
}

namespace {

// Whether `picture`, converted with `threads` beside `running`, leaves the
// machine its reserve at every conversion's peak. What cannot be told
// refuses nothing.
bool fits(const Machine& machine, std::span<const RunningConversion> running,
          const EncodedPicture& picture, const FfmpegThreads& threads) {
    const unsigned cores = std::max(machine.cores, 1U);
    const std::uint64_t needed = estimated_peak_memory(picture, threads, cores) + memory_reserve;
    if (machine.memory_now && *machine.memory_now < needed)
        return false;
    if (!machine.memory_before)
        return true;
    std::uint64_t taken = 0;
    for (const RunningConversion& conversion : running)
        taken += estimated_peak_memory(conversion.picture, conversion.threads, cores);
    return taken <= *machine.memory_before && *machine.memory_before - taken >= needed;
}

} // namespace

FfmpegThreads threads_alone(unsigned cores, const NextConversion& next) {
    cores = std::max(cores, 1U);
    return left_to_ffmpeg_where_same(threads_on(cores, next), cores);
}

std::optional<FfmpegThreads> start_now(const Machine& machine,
                                       std::span<const RunningConversion> running,
                                       const NextConversion& next) {
    const unsigned cores = std::max(machine.cores, 1U);
    const unsigned sharing = side_by_side(cores, running.size(), next.files_after);
    if (running.empty() && sharing == 1)
        return threads_alone(cores, next);
    const FfmpegThreads threads = threads_beside(cores / sharing, next);
    if (running.empty())
        return threads;
    if (running.size() >= side_by_side_limit(cores))
        return std::nullopt;
    for (const FfmpegThreads& tried : {threads, FfmpegThreads{1, 1}})
        if (fits(machine, running, next.picture, tried))
            return tried;
    return std::nullopt;
}
