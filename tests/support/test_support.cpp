/*
 * Gives tests a controlled environment and ways to look at its effects. Guard objects change
 * process-wide state (working directory, environment variables, standard streams) in their
 * constructors and put it back in their destructors, so nested guards of one kind must end in
 * reverse order. Clips and probes go through the real tools, whose paths are looked up at
 * start-up. The local server runs as a child process watched by its own thread, and the process
 * queries read /proc, so they give a snapshot that may be out of date once returned.
 */
#include "support/test_support.h"

#include "engine/part_file.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace testing_support {
namespace fs = std::filesystem;

namespace {
// The real tools, found before any test changes PATH.
const std::string real_ffmpeg = find_program("ffmpeg");
// Both paths are set during static initialisation, before main() runs; a tool that PATH does not
// hold leaves an empty string.
const std::string real_ffprobe = find_program("ffprobe");
} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs this writable copy, and path_
    // can be taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "vc-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Must be read before the chdir below, as the destructor returns here.
    previous_cwd_ = paths::current_dir();
    if (::chdir(path_.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
    // Leaves the folder first, so that the process does not stay in a directory that is about to
    // be removed.
    [[maybe_unused]] int r = ::chdir(previous_cwd_.c_str());
    // The error_code overloads report failures here instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    // Restore permissions a test may have taken away, then remove all.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The walk above visits only what lies below path_, so the folder itself gets its permissions
    // back separately. Without write permission its entries could not be deleted.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void run_ffmpeg(const std::vector<std::string>& arguments) {
    // -nostdin keeps ffmpeg from consuming the test's own standard input.
    proc::Command command{real_ffmpeg, "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    proc::run_captured(command);
}

// ffmpeg applies options to the file named after them, so the order matters: first the inputs,
// then the codec options, and the output path last. The default spec gives the source
// "testsrc2=size=256x120:rate=10:duration=0.200000", since to_string writes six decimals.
void make_clip(const std::string& path, const ClipSpec& spec) {
    const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
    const std::string duration = std::to_string(spec.seconds);
    std::vector<std::string> arguments{
        "-f", "lavfi", "-i",
        "testsrc2=size=" + size + ":rate=" + std::to_string(spec.rate) + ":duration=" + duration};
    // The tone is a second input, so it has to be added before the output options start.
    if (spec.audio)
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration});
    arguments.insert(arguments.end(), {"-c:v", spec.video_codec, "-pix_fmt", "yuv420p"});
    if (spec.audio)
        arguments.insert(arguments.end(), {"-c:a", "aac", "-shortest"});
    arguments.push_back(path);
    run_ffmpeg(arguments);
}

void make_long_clip(const std::string& path, double seconds) {
    make_clip(path, {.width = 1280,
                     .height = 720,
                     .seconds = seconds,
                     .audio = true,
                     .rate = 30,
                     .video_codec = "mpeg4"});
}

// Each brightness value is drawn at random, which leaves the encoder nothing to predict, while
// both colour planes stay at 128, a neutral grey. Quantiser 0 makes libx264 lossless, so the noise
// survives and keeps the file large. nullsrc has no end of its own; -t sets the length.
void make_noise_clip(const std::string& path, double seconds) {
    run_ffmpeg({"-f", "lavfi", "-i",
                "nullsrc=size=256x144:rate=10,geq=lum='random(1)*255':cb=128:cr=128", "-t",
                std::to_string(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                "ultrafast", "-qp", "0", path});
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    // One check covers a failed open as well, because writing to a stream that did not open leaves
    // it failed.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // Copies until end of file without asking for a size, which matters for /proc files, as they
    // report a size of 0. An empty file sets the fail bit on `s`, but str() still returns an empty
    // string.
    s << f.rdbuf();
    return s.str();
}

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

PathPrepend::PathPrepend(const std::string& dir) {
    const char* old = std::getenv("PATH");
    // Tells an unset PATH from an empty one, so the destructor can restore either. With PATH unset
    // the new value is `dir` alone: a trailing ":" would add the current directory to the search.
    had_ = old != nullptr;
    // Copied, because the text getenv points to may change with the next setenv.
    old_ = had_ ? old : "";
    ::setenv("PATH", (dir + (had_ ? ":" + old_ : "")).c_str(), 1);
}

PathPrepend::~PathPrepend() {
    if (had_)
        ::setenv("PATH", old_.c_str(), 1);
    else
        ::unsetenv("PATH");
}

// A null `value` removes the variable, whereas "" sets it to empty.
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

// Points descriptor `target` at a new temporary file and returns a duplicate of what it was
// before, which the caller must restore and close. Working on the descriptor rather than on the
// stdio stream also catches what child processes write. A file, unlike a pipe, needs no reader to
// keep writers from blocking.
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

StandardInputFrom::StandardInputFrom(const std::string& text) {
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // Nothing reads the pipe yet, so a text larger than its buffer would block here for good. The
    // write end is closed next, which lets a reader see end of file after the text.
    const bool written = ::write(ends[1], text.data(), text.size()) ==
                         static_cast<ssize_t>(text.size()); // fits in the pipe's buffer
    ::close(ends[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    if (!written)
        throw std::runtime_error("could not fill the standard input pipe");
}

StandardInputFrom::~StandardInputFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
}

CapturedStreams::CapturedStreams() {
    // Text still buffered from before belongs to the original streams; unflushed, it would land in
    // the capture files.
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
    // Set first, so that later calls from out(), err() or the destructor do nothing and the saved
    // descriptors are restored and closed just once.
    stopped_ = true;
    // Buffered text has to go out while the descriptors still lead to the capture files, that is,
    // before the dup2 calls.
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

// Asking for the text ends the capture of both streams; anything printed afterwards goes to the
// original ones.
const std::string& CapturedStreams::out() {
    stop();
    return out_;
}

const std::string& CapturedStreams::err() {
    stop();
    return err_;
}

// A final line end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

nlohmann::json probe(const std::string& path) {
    const proc::CapturedOutput out = proc::run_captured(
        {real_ffprobe, "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,profile,pix_fmt,width,height:format=format_name,duration:"
         "format_tags=major_brand",
         "-of", "json", path});
    // Output that is not valid JSON makes parse throw, so a test fails here rather than on a
    // missing field.
    return nlohmann::json::parse(out.out);
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    // Folders are tried in PATH order and the first executable match wins, as in a shell.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are stored in network byte order, hence htons and htonl.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port on 127.0.0.1 that nothing listens on at the moment.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // Binding to port 0 makes the kernel pick an unused port, and getsockname then tells which.
    // Closing the socket gives the port back, so the number is only a likely candidate by the time
    // the server binds it.
    sockaddr_in address = loopback_address(0);
    socklen_t size = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

// Tests the port by really connecting, then hangs up without sending a request.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback_address(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

LocalHttpServer::LocalHttpServer(const std::string& directory)
    : LocalHttpServer([directory](int port) {
          // http.server listens on all interfaces unless --bind limits it to loopback.
          return std::vector<std::string>{"python3",     "-m",        "http.server",
                                          "--bind",      "127.0.0.1", std::to_string(port),
                                          "--directory", directory};
      }) {}

LocalHttpServer::LocalHttpServer(
    std::function<std::vector<std::string>(int port)> command_for_port) {
    std::string tmpl = (fs::temp_directory_path() / "vc-http-log-XXXXXX").string();
    log_fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (log_fd_ < 0)
        throw std::runtime_error("mkostemp failed");
    log_path_ = tmpl;
    // Another program may take the chosen port before the server binds it;
    // then the server ends at once and the next port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        // A failed attempt leaves this true, so it must be cleared before the new thread starts;
        // otherwise wait_until_accepting() could give up at once.
        ended_ = false;
        thread_ = std::jthread([this, command = command_for_port(port_)](std::stop_token stop) {
            try {
                proc::run_logged(command, log_fd_, stop);
            } catch (const std::exception&) {
                // Stopped by the destructor, or failed to start: log() tells.
            }
            // Reached after a normal end and after an exception alike, so the waiting constructor
            // learns of a dead server without sitting out its time limit.
            ended_ = true;
        });
        if (wait_until_accepting())
            return;
        // After a timeout the server may still be running. It is stopped and joined so that no old
        // thread can set ended_ or use the log during the next attempt.
        thread_.request_stop();
        thread_.join();
    }
    // The log is read before its file is unlinked. Cleanup is done by hand because the destructor
    // does not run for an object whose constructor throws.
    const std::string failure = log();
    ::close(log_fd_);
    ::unlink(log_path_.c_str());
    throw std::runtime_error("The local web server did not start: " + failure);
}

LocalHttpServer::~LocalHttpServer() {
    if (thread_.joinable()) {
        // The server's thread works with log_fd_, so it has to finish before the descriptor is
        // closed.
        thread_.request_stop();
        thread_.join();
    }
    ::close(log_fd_);
    ::unlink(log_path_.c_str());
}

bool LocalHttpServer::wait_until_accepting() const {
    // A steady clock keeps the 30 s limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port_))
            return true;
        if (ended_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string LocalHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string LocalHttpServer::log() const {
    // Opens the file anew by its path, so reading does not move the position at which the server
    // writes.
    return read_file(log_path_);
}

namespace {

// Calls `visit` with the pid and the contents of /proc/<pid>/<file> of every
// process that is still there when its file is read.
void for_each_process(const std::string& file,
                      const std::function<void(int, const std::string&)>& visit) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only names made of digits alone are processes; entries such as "self" and "meminfo" are
        // passed over.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string content;
        try {
            content = read_file(entry.path().string() + "/" + file);
        } catch (const std::exception&) {
            continue; // gone meanwhile
        }
        visit(std::stoi(pid), content);
    }
}

} // namespace

bool part_file_for(const std::string& final_path) {
    const auto [stem, ext] = paths::split_extension(paths::base_name(final_path));
    const std::string folder = paths::dir_name(final_path);
    std::error_code ec;
    // A folder that is missing or unreadable sets `ec`, so the loop does not run and the answer is
    // false.
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The prefix alone is not enough: for "clip.mp4" it is ".clip.", which a part file for
        // "clip.tar.mp4" shares. The exact length decides: 4 + 1 + 1 + 16 + 5 + 4 = 31 for the
        // first, and four more for the second.
        const std::string name = it->path().filename().string();
        if (is_part_file_name(name, ext) && name.starts_with("." + stem + ".") &&
            name.size() == stem.size() + 1 + 1 + 16 + 5 + ext.size())
            return true;
    }
    return false;
}

std::vector<int> processes_with_argument(const std::string& argument) {
    std::vector<int> found;
    for_each_process("cmdline", [&](int pid, const std::string& cmdline) {
        // Arguments are separated by null bytes. With "python3\0x.py\0" the pieces are 0 to 7 and
        // 8 to 12, and start = 13 ends the loop. Whole arguments are compared, so a part of one
        // does not match; a process that has the argument twice is listed twice.
        for (size_t start = 0; start < cmdline.size();) {
            // find gives npos when the last argument has no terminator; min turns that into the
            // end of the text.
            const size_t end = std::min(cmdline.find('\0', start), cmdline.size());
            if (cmdline.compare(start, end - start, argument) == 0)
                found.push_back(pid);
            start = end + 1;
        }
    });
    return found;
}

std::vector<int> child_processes() {
    std::vector<int> found;
    const std::string me = std::to_string(::getpid());
    for_each_process("stat", [&](int pid, const std::string& stat) {
        // "pid (name) state ppid ...": the name may hold spaces and parens.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return;
        // After the last ")" the fields are plain words: "42 (a) b) S 7" leaves "S 7", so the
        // state is S and the parent 7. State Z is a zombie, which has ended and only waits to be
        // reaped.
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && state != "Z")
            found.push_back(pid);
    });
    return found;
}

std::vector<int> running_tools() {
    std::vector<int> tools;
    for (int pid : child_processes()) {
        std::string name;
        try {
            name = read_file("/proc/" + std::to_string(pid) + "/comm");
        } catch (const std::exception&) {
            continue;
        }
        // The kernel ends comm with a line feed, so the names compared carry one too. Only direct
        // children are looked at, not processes those have started.
        if (name == "ffmpeg\n" || name == "ffprobe\n" || name == "yt-dlp\n")
            tools.push_back(pid);
    }
    return tools;
}

int process_group_of(int pid) {
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return -1;
    }
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    int group = -1;
    // The group is the third field after the name, so state and parent have to be read first to
    // get past them.
    rest >> state >> ppid >> group;
    return group;
}

std::vector<int> processes_in_group(int pgid) {
    std::vector<int> found;
    for_each_process("stat", [&](int pid, const std::string& stat) {
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid, group;
        rest >> state >> ppid >> group;
        // The group is compared as text, which works because both sides are plain decimal numbers.
        if (group == std::to_string(pgid) && state != "Z")
            found.push_back(pid);
    });
    return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Looked at only after the condition has failed, so the condition is tested at least once,
        // even with a limit of zero. The last sleep can carry the wait slightly past the limit.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Announces 64 MiB, sends 256 KiB and sleeps for ten minutes, so a client sees a valid start and
// then waits for bytes that do not come.
const char* const stalling_server_script = R"(import http.server, sys, time

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'video/mp4')
        self.send_header('Content-Length', str(64 * 1024 * 1024))
        self.end_headers()
        self.wfile.write(b'\0' * (256 * 1024))
        self.wfile.flush()
        time.sleep(600)

http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)";

// Each file goes out in pieces of a twentieth of the rate, one every 0.05 s: 1000000 bytes a
// second means pieces of 50000. The true rate is slightly lower, as writing takes time too. max(1,
// ...) keeps the step above zero for rates under 20. Chunked framing puts the size in hex before
// each piece and ends with a chunk of size 0; it needs HTTP/1.1, hence protocol_version. A client
// that hangs up midway ends the transfer quietly.
const char* const throttled_server_script = R"(import http.server, os, sys, time

port, root, rate, framing = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
TYPES = {'.mpd': 'application/dash+xml', '.m4s': 'video/iso.segment'}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_GET(self):
        path = os.path.join(root, self.path.split('?')[0].lstrip('/'))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, 'rb') as f:
            data = f.read()
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(os.path.splitext(path)[1], 'video/mp4'))
        if framing == 'chunked':
            self.send_header('Transfer-Encoding', 'chunked')
        else:
            self.send_header('Content-Length', str(len(data)))
        self.send_header('Connection', 'close')
        self.end_headers()
        step = max(1, rate // 20)
        try:
            for start in range(0, len(data), step):
                piece = data[start:start + step]
                if framing == 'chunked':
                    piece = b'%x\r\n%s\r\n' % (len(piece), piece)
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.05)
            if framing == 'chunked':
                self.wfile.write(b'0\r\n\r\n')
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
)";

std::unique_ptr<LocalHttpServer> throttled_server(const std::string& script_path,
                                                  const std::string& folder, int bytes_per_second,
                                                  const std::string& framing) {
    // The script must be on disk before the server starts, since python3 is given its path. It is
    // not deleted here, so `script_path` belongs in the test's temporary folder.
    write_file(script_path, throttled_server_script);
    return std::make_unique<LocalHttpServer>([=](int port) {
        return std::vector<std::string>{
            "python3", script_path, std::to_string(port), folder, std::to_string(bytes_per_second),
            framing};
    });
}

} // namespace testing_support
