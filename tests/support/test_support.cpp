#include "support/test_support.h"

#include "child_process.h"
#include "path_rules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vc-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    previous_cwd_ = paths::current_dir();
    if (::chdir(path_.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
    [[maybe_unused]] int r = ::chdir(previous_cwd_.c_str());
    std::error_code ec;
    // Restore permissions a test may have taken away, then remove all.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void make_clip(const std::string& path, const ClipSpec& spec) {
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const std::string duration = std::to_string(spec.seconds);
    proc::Command command{"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=" + size + ":rate=" + std::to_string(spec.rate) +
                              ":duration=" + duration};
    if (spec.audio)
        command.insert(command.end(),
                       {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration});
    command.insert(command.end(), {"-c:v", spec.video_codec, "-pix_fmt", "yuv420p"});
    if (spec.audio)
        command.insert(command.end(), {"-c:a", "aac", "-shortest"});
    command.push_back(path);
    proc::run_captured(command);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

PathPrepend::PathPrepend(const std::string& dir) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    ::setenv("PATH", (dir + (had_ ? ":" + old_ : "")).c_str(), 1);
}

PathPrepend::~PathPrepend() {
    if (had_)
        ::setenv("PATH", old_.c_str(), 1);
    else
        ::unsetenv("PATH");
}

EnvOverride::EnvOverride(const std::string& name, const char* value) : name_(name) {
    const char* old = std::getenv(name.c_str());
    had_ = old != nullptr;
    old_ = had_ ? old : "";
    if (value != nullptr)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

EnvOverride::~EnvOverride() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {

int redirect_to_temp(int target, std::string& path_out) {
    std::string tmpl = (fs::temp_directory_path() / "vc-capture-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path_out = tmpl;
    const int saved = ::dup(target);
    ::dup2(fd, target);
    ::close(fd);
    return saved;
}

} // namespace

CapturedStreams::CapturedStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = redirect_to_temp(STDOUT_FILENO, out_path_);
    saved_err_ = redirect_to_temp(STDERR_FILENO, err_path_);
}

CapturedStreams::~CapturedStreams() {
    stop();
}

void CapturedStreams::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    out_ = read_file(out_path_);
    err_ = read_file(err_path_);
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
}

const std::string& CapturedStreams::out() {
    stop();
    return out_;
}

const std::string& CapturedStreams::err() {
    stop();
    return err_;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

nlohmann::json probe(const std::string& path) {
    const proc::CapturedOutput out = proc::run_captured(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,profile,pix_fmt,width,height:format=format_name:"
         "format_tags=major_brand",
         "-of", "json", path});
    return nlohmann::json::parse(out.out);
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace testing_support
