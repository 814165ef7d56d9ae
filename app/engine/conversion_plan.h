#pragma once
// How conversions use the machine: how many ffmpeg runs a batch keeps side
// by side, and how many threads each one's decoder and encoder start.
//
// What the rule stands on (bench/machine_use.md has the figures):
// - ffmpeg's DNxHR encoder keeps a rate-control table of 1025 entries a
//   macroblock in each of its contexts, and with N frame threads (N >= 2)
//   it opens N + 1 contexts, one after the other, before its first frame:
//   each costs 65 MiB and about 0.2 s at 1080p, 256 MiB and about 0.9 s at
//   3840x2160. ffmpeg's own count, one thread a core, costs a short clip
//   more than the threads give back, and a 4K clip gigabytes.
// - A noisy picture takes the encoder twice as long as a clean one, so
//   fewer threads than ffmpeg's own pay only for a short clip.
// - More conversions at once than cores finish later; as many as cores
//   finish soonest, each with few threads: with one decoder and one
//   encoder thread ffmpeg 5.1 does a whole conversion on one core, with the
//   least CPU time and memory.
//
// The rule: as many conversions side by side as there are cores and the
// memory allows; the cores shared out among those that run and those that
// wait; a conversion with a core or less gets one thread of each kind when
// it is short and two when it may outlast the others; one with more keeps
// ffmpeg's counts for its share, but at most four encoder threads for a
// short clip.
//
// The decoder's and the encoder's thread counts never change the output:
// the same frames and samples, byte for byte, whatever the counts.
//
// Every function here is pure, apart from the two readers of the machine
// (usable_cores, available_memory), so that table tests can feed it cases.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The threads of one ffmpeg run's video decoder and encoder; 0 leaves the
// count to ffmpeg, which starts one encoder thread a core and one decoder
// thread more than the cores.
struct FfmpegThreads {
    unsigned decoder = 0;
    unsigned encoder = 0;
    friend bool operator==(const FfmpegThreads&, const FfmpegThreads&) = default;
};

// ffmpeg's options for the decoder's threads ("-threads", "2"), which go
// before "-i"; empty for 0.
std::vector<std::string> decoder_thread_options(const FfmpegThreads& threads);

// ffmpeg's options for the encoder's threads, which go after the output's
// codec options; empty for 0.
std::vector<std::string> encoder_thread_options(const FfmpegThreads& threads);

// The cores this process may run on: its affinity mask, so that under
// `taskset -c 0,1` it is 2, as ffmpeg itself counts them. At least 1.
unsigned usable_cores();

// The memory that new work may take without swapping: MemAvailable from
// /proc/meminfo, in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> available_memory();

// The MemAvailable line of /proc/meminfo's text ("MemAvailable:  8123456
// kB"), in bytes; nothing without one.
std::optional<std::uint64_t> mem_available_in(std::string_view meminfo);

// What of a conversion's picture decides its cost.
struct EncodedPicture {
    int width = 0;
    int height = 0;
    std::string profile; // "dnxhr_sq", ...
};

// The peak resident memory of one conversion of `picture` with `threads`
// on a machine of `cores` (for the counts left to ffmpeg), with a margin
// over what ffmpeg 5.1 and 7.1 took.
std::uint64_t estimated_peak_memory(const EncodedPicture& picture, const FfmpegThreads& threads,
                                    unsigned cores);

// A conversion that runs, as it was started.
struct RunningConversion {
    EncodedPicture picture;
    FfmpegThreads threads;
};

// The next file of a batch.
struct NextConversion {
    EncodedPicture picture;
    double duration = 0;   // seconds; 0 when unknown
    double frame_rate = 0; // frames a second; 0 when unknown
    // The files that still wait behind this one.
    std::size_t files_after = 0;
};

// What the machine offers a batch.
struct Machine {
    unsigned cores = 1;
    // MemAvailable before the batch's first conversion started: what the
    // running conversions take (at their estimated peak) comes off it.
    std::optional<std::uint64_t> memory_before;
    // MemAvailable now, which what they hold already came off; it tells of
    // what other programs took since.
    std::optional<std::uint64_t> memory_now;
};

// The memory that the rest of the machine keeps beyond every conversion's
// peak.
inline constexpr std::uint64_t memory_reserve = 512ULL * 1024 * 1024;

// The threads of a conversion that has `cores` to itself: fewer encoder
// threads than ffmpeg's own count where its start would cost more than
// they give, never slower than ffmpeg's own counts.
FfmpegThreads threads_alone(unsigned cores, const NextConversion& next);

// Whether to start `next` now, beside `running`, and with which threads;
// nothing to wait until one of them ends. With nothing running it always
// starts, as a single file does.
std::optional<FfmpegThreads> start_now(const Machine& machine,
                                       std::span<const RunningConversion> running,
                                       const NextConversion& next);
