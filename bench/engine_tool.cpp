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
// The "-argv" commands print the argument vector, one argument per line.
// "monitor" runs a conversion with the progress monitor on a thread of its
// own and prints that thread's CPU time. "probes" runs only the two stream
// probes that a conversion begins with.

#include "engine/config.h"
#include "engine/converter.h"
#include "engine/downloader.h"
#include "engine/media_probe.h"
#include "engine/output_naming.h"
#include "engine/picture_handling.h"
#include "engine/progress_file.h"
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

// The ffmpeg command that convert_video would run for `input` now.
std::vector<std::string> conversion_argv(const std::string& input, const std::string& output_dir,
                                         const std::string& quality) {
    const auto video = get_video_info(input);
    const auto audio = get_audio_info(input);
    if (!has_streams(video))
        throw std::runtime_error("no video stream in " + input);
    const nlohmann::json& stream = video->at("streams").at(0);
    const double height = stream.at("height").get<double>();
    const std::string& profile = config::dnxhd_profile(quality, resolution_key(height));
    std::optional<std::string> audio_codec;
    if (has_streams(audio))
        audio_codec = config::DEFAULT_AUDIO_CODEC;
    return ffmpeg_command(input, config::DEFAULT_VIDEO_CODEC, profile, audio_codec,
                          generate_output_path(input, output_dir, config::OUTPUT_SUFFIX,
                                               config::OUTPUT_PREFIX, config::DEFAULT_CONTAINER),
                          video_filters(picture_handling(stream)));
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
