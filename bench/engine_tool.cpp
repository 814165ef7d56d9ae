// The engine's operations as one command each, for the benchmark runner,
// which times them as whole processes against the outside programs run
// directly with the very argument vectors the engine builds.
//
//   vc-bench-engine convert <input> <output-dir> <quality>
//   vc-bench-engine ffmpeg-argv <input> <output-dir> <quality>
//   vc-bench-engine download <url> <output-dir>
//   vc-bench-engine yt-dlp-argv <url> <output-dir>
//   vc-bench-engine monitor <input> <output-dir> <quality>
//   vc-bench-engine probes <input>
//
// The "-argv" commands print the argument vector, one argument per line;
// ffmpeg's is the one a job of that file alone runs, its threads included.
// "monitor" runs a conversion with the progress monitor on a thread of its
// own and prints that thread's CPU time. "probes" runs only the two stream
// probes that a conversion begins with.

#include "engine/config.h"
#include "engine/conversion_plan.h"
#include "engine/converter.h"
#include "engine/downloader.h"
#include "engine/media_probe.h"
#include "engine/output_naming.h"
#include "engine/picture_handling.h"
#include "engine/progress_file.h"
#include "engine/source_probes.h"
#include "platform/path_rules.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void print_argv(const std::vector<std::string>& argv) {
    for (const std::string& arg : argv)
        std::cout << arg << '\n';
}

// The ffmpeg command that a job of `input` alone would run now, with the
// threads the job gives a file that has the machine to itself, writing
// the output's final name.
std::vector<std::string> conversion_argv(const std::string& input, const std::string& output_dir,
                                         const std::string& quality) {
    SourceProbes probes = probe_source(input);
    probes.lines->discard();
    ConversionSettings settings;
    settings.quality_level = quality;
    if (const std::optional<ConversionLoad> load = conversion_load(probes, quality))
        settings.threads =
            threads_alone(usable_cores(), {{load->width, load->height, load->profile},
                                           load->duration.value_or(0),
                                           load->frame_rate,
                                           0});
    const std::optional<std::vector<std::string>> command = planned_ffmpeg_command(
        input, probes,
        generate_output_path(input, output_dir, config::OUTPUT_SUFFIX, config::OUTPUT_PREFIX,
                             config::DEFAULT_CONTAINER),
        settings);
    if (!command)
        throw std::runtime_error("no video stream in " + input);
    return *command;
}

// A conversion with the monitor following it, as the window's job does.
int monitor(const std::string& input, const std::string& output_dir, const std::string& quality) {
    const std::optional<double> duration = get_video_duration(input);
    std::atomic<long long> cpu_ns{0};
    std::atomic<long long> values{0};
    const Clock::time_point start = Clock::now();
    bool converted = false;
    {
        std::jthread follower([&](std::stop_token stop) {
            progress::follow(config::FFMPEG_PROGRESS_FILE_PATH, duration, stop,
                             [&](double) { values.fetch_add(1, std::memory_order_relaxed); });
            cpu_ns.store(thread_cpu_ns());
        });
        converted = convert_video(input, output_dir, quality);
    }
    const long long wall_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::cout << "monitor_cpu_ns=" << cpu_ns.load() << "\nwall_ns=" << wall_ns
              << "\nvalues=" << values.load() << '\n';
    return converted ? 0 : 1;
}

int usage() {
    std::cerr << "usage: vc-bench-engine convert|ffmpeg-argv|monitor <input> <output-dir> "
                 "<quality>\n"
                 "       vc-bench-engine probes <input>\n"
                 "       vc-bench-engine download|yt-dlp-argv <url> <output-dir>\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "convert")
        return convert_video(args[1], args[2], args[3]) ? 0 : 1;
    if (args.size() == 4 && args[0] == "ffmpeg-argv") {
        print_argv(conversion_argv(args[1], args[2], args[3]));
        return 0;
    }
    if (args.size() == 4 && args[0] == "monitor")
        return monitor(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "probes")
        return has_streams(get_video_info(args[1])) && has_streams(get_audio_info(args[1])) ? 0 : 1;
    if (args.size() == 3 && args[0] == "download")
        return download_video(args[1], args[2]) ? 0 : 1;
    if (args.size() == 3 && args[0] == "yt-dlp-argv") {
        print_argv(yt_dlp_command(args[1], paths::join(args[2], download_filename), std::nullopt));
        return 0;
    }
    return usage();
}
