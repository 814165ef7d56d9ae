// The cost of one poll of ffmpeg's progress file, for files that a short
// and a very long conversion leave behind: 1 KB, 1 MB and 32 MB of progress
// blocks as ffmpeg writes them.

#include "engine/progress_file.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One block as ffmpeg 5 writes it every half second, at `out_time_us`.
std::string progress_block(long long frame, long long out_time_us) {
    char out_time[32];
    const long long s = out_time_us / 1'000'000;
    std::snprintf(out_time, sizeof out_time, "%02lld:%02lld:%02lld.%06lld", s / 3600, s / 60 % 60,
                  s % 60, out_time_us % 1'000'000);
    return "frame=" + std::to_string(frame) +
           "\nfps=60.08\nstream_0_0_q=1.0\nbitrate=146087.6kbits/s\ntotal_size=" +
           std::to_string(frame * 609173) + "\nout_time_us=" + std::to_string(out_time_us) +
           "\nout_time_ms=" + std::to_string(out_time_us) + "\nout_time=" + out_time +
           "\ndup_frames=0\ndrop_frames=0\nspeed=   2x\nprogress=continue\n";
}

// A progress file of at least `size` bytes, made of whole blocks.
void write_progress_file(const std::string& path, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    size_t written = 0;
    for (long long block = 1; written < size; ++block) {
        const std::string text = progress_block(block * 15, block * 500'000);
        file << text;
        written += text.size();
    }
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

// The progress files, each written once and linked into place for every
// run of the benchmark.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = "/tmp/vc-bench-poll-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        for (const std::string& file : files_)
            ::unlink(file.c_str());
        ::rmdir(path_.c_str());
    }

    // A progress file of `size` bytes, made on first use.
    const std::string& prepared(size_t size) {
        auto [it, made] = prepared_.try_emplace(size);
        if (made) {
            it->second = path_ + "/prepared-" + std::to_string(size) + ".log";
            write_progress_file(it->second, size);
            files_.push_back(it->second);
        }
        return it->second;
    }

    // Where the monitor would find it.
    std::string target(size_t size) {
        std::string path = path_ + "/ffmpeg_progress-" + std::to_string(size) + ".log";
        if (std::find(files_.begin(), files_.end(), path) == files_.end())
            files_.push_back(path);
        return path;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
    std::map<size_t, std::string> prepared_;
};

ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

void BM_poll(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::string& prepared = scratch().prepared(size);
    const std::string path = scratch().target(size);
    ::unlink(path.c_str());
    // The reader is made before the file exists, as the monitor is made
    // before ffmpeg writes, so every poll reads the file.
    progress::Reader reader(path);
    if (::link(prepared.c_str(), path.c_str()) != 0) {
        state.SkipWithError("cannot link the progress file into place");
        return;
    }
    if (!reader.poll()) {
        state.SkipWithError("the poll found no time");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.poll());
    state.SetLabel(std::to_string(size) + " bytes");
}

} // namespace

BENCHMARK(BM_poll)->Arg(1 << 10)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
