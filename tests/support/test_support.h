#pragma once
// Shared test fixtures: a private working folder per test, tiny clips made
// with the real ffmpeg, fake programs, and capture of the diagnostic lines.

#include <atomic>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A fresh folder that is also the working directory for the test's
// duration. Each test runs in its own process (ctest), so changing the
// working directory is safe.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::string previous_cwd_;
};

// Test fixture that runs each test in a TempDir.
class InTempDir : public ::testing::Test {
protected:
    TempDir dir;
};

// Keeps this thread, and the job threads and tools it starts, on one core
// while it lives: the batch then converts one file at a time, and files
// wait their turn.
class OnOneCore {
public:
    OnOneCore() {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCore() { ::sched_setaffinity(0, sizeof before_, &before_); }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

private:
    cpu_set_t before_;
};

struct ClipSpec {
    int width = 256;
    int height = 120;
    double seconds = 0.2;
    bool audio = true;
    int rate = 10;
    std::string video_codec = "libx264"; // falls back to mpeg4 when missing
};

// Runs the real ffmpeg (found before a test can change PATH) quietly with
// `arguments`, overwriting its output; throws when it fails.
void run_ffmpeg(const std::vector<std::string>& arguments);

// Writes a clip made from ffmpeg's test sources to `path`.
void make_clip(const std::string& path, const ClipSpec& spec = {});

// A 720p source whose conversion takes a few seconds per 10 s of clip:
// long enough for a progress bar to move, or for a cancel midway.
void make_long_clip(const std::string& path, double seconds = 30.0);

// A clip of noise, 256x144 at 10 frames a second with no audio, stored
// losslessly: about 0.55 MB for each second, so a large file to fetch that
// converts fast.
void make_noise_clip(const std::string& path, double seconds);

// Writes `content` to `path` (bytes, as given).
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// Writes an executable shell script.
void write_script(const std::string& path, const std::string& body);

// Puts `dir` in front of PATH until the object goes.
class PathPrepend {
public:
    explicit PathPrepend(const std::string& dir);
    ~PathPrepend();
    PathPrepend(const PathPrepend&) = delete;
    PathPrepend& operator=(const PathPrepend&) = delete;

private:
    std::string old_;
    bool had_;
};

// Sets or unsets an environment variable until the object goes.
class EnvOverride {
public:
    EnvOverride(const std::string& name, const char* value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// Makes `text`, waiting in a pipe, the process's standard input until the
// object goes.
class StandardInputFrom {
public:
    explicit StandardInputFrom(const std::string& text);
    ~StandardInputFrom();
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int saved_ = -1;
};

// Captures what the process writes on standard output and standard error.
class CapturedStreams {
public:
    CapturedStreams();
    ~CapturedStreams();
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    // Stops capturing (once) and returns what was written.
    void stop();
    const std::string& out();
    const std::string& err();

private:
    int saved_out_ = -1, saved_err_ = -1;
    std::string out_path_, err_path_;
    std::string out_, err_;
    bool stopped_ = false;
};

// Splits text into lines without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// What ffprobe says about a file's streams and format.
nlohmann::json probe(const std::string& path);

// The full path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

// A web server on 127.0.0.1, at a port that was free when it started, run as
// a child process for the object's lifetime. The constructor returns once
// the server accepts connections; the destructor stops the server and waits
// for it.
class LocalHttpServer {
public:
    // python3's http.server serving the files in `directory`.
    explicit LocalHttpServer(const std::string& directory);
    // The server that `command_for_port` starts for a given port.
    explicit LocalHttpServer(std::function<std::vector<std::string>(int port)> command_for_port);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/" followed by `path`.
    std::string url(const std::string& path) const;
    // Everything the server has written on its two output streams so far
    // (http.server logs one line per request there).
    std::string log() const;

private:
    bool wait_until_accepting() const;

    int port_ = 0;
    int log_fd_ = -1;
    std::string log_path_;
    std::atomic<bool> ended_{false};
    std::jthread thread_; // last: stopped and joined before the rest goes
};

// The processes, zombies aside, that have `argument` among their arguments.
std::vector<int> processes_with_argument(const std::string& argument);

// The running processes whose parent is this process.
std::vector<int> child_processes();

// The media tools (ffmpeg, ffprobe, yt-dlp) among this process's children.
std::vector<int> running_tools();

// The process group of process `pid`, or -1 when it is gone.
int process_group_of(int pid);

// The processes, zombies aside, that belong to process group `pgid`.
std::vector<int> processes_in_group(int pgid);

// Whether a conversion is writing the output meant for `final_path`: the
// hidden part file for that name is in its folder (engine/part_file.h).
bool part_file_for(const std::string& final_path);

// Whether `condition` holds, asking again every 20 ms until it does or
// `limit` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A python3 HTTP server, started with its port as only argument, that
// announces a large video, sends its first bytes and then keeps the
// connection open without sending more.
extern const char* const stalling_server_script;

// A python3 HTTP server, started with its port, the folder it serves, a
// rate in bytes per second and "length" or "chunked", that sends each file
// at about that rate: with its length, or in chunks without one (as a live
// stream would).
extern const char* const throttled_server_script;

// The server of throttled_server_script for `folder`.
std::unique_ptr<LocalHttpServer> throttled_server(const std::string& script_path,
                                                  const std::string& folder, int bytes_per_second,
                                                  const std::string& framing = "length");

} // namespace testing_support
