#include "engine/progress_file.h"

#include "platform/diagnostics.h"
#include "platform/stoppable_pause.h"
#include "platform/text_reading.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace progress {
std::optional<long long> parse_out_time_line(std::string_view line) {
    if (line.find("out_time_ms") == std::string_view::npos)
        return std::nullopt;
    const size_t first = line.find('=');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(first + 1);
    value = text::trim(value.substr(0, value.find('=')));
    if (value.size() > 1 && value.front() == '+' && value[1] != '-')
        value.remove_prefix(1);
    return text::exact_number<long long>(value);
}

std::optional<double> fraction(long long out_time_us, std::optional<double> duration) {
    if (!duration || !(*duration > 0))
        return std::nullopt;
    const double seconds = static_cast<double>(out_time_us) / 1'000'000.0;
    const double value = seconds / *duration;
    return value < 0 ? 0.0 : value > 1 ? 1.0 : value;
}

// Only a file's content can be left over; anything else of that name (a
// folder, say) is read, and fails, at the first poll.
Reader::Reader(std::string path) : path_(std::move(path)), stale_(regular_file_stamp(path_)) {}

std::optional<long long> Reader::poll() {
    if (stale_) {
        if (regular_file_stamp(path_) == stale_)
            return std::nullopt;
        stale_.reset(); // changed once: from now on it is this run's file
    }

    return newest_out_time(path_);
}

namespace {

// Looks for the newest complete "out_time_ms" line in the last `bytes` of
// the file at `path`, open as `fd`; nothing when there is none in them.
std::optional<std::optional<long long>> newest_time(const std::string& path, int fd, off_t size,
                                                    size_t bytes) {
    const off_t start = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
    std::string data(bytes, '\0');
    ssize_t got;
    do {
        got = ::pread(fd, data.data(), data.size(), start);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read '" + path + "'");
    data.resize(static_cast<size_t>(got));

    std::string_view tail = data;
    if (start > 0) {
        // The first line of the tail is most likely cut; it is not used.
        const size_t nl = tail.find('\n');
        tail = nl == std::string_view::npos ? std::string_view{} : tail.substr(nl + 1);
    }
    std::string text;
    try {
        text = text::decode(tail);
    } catch (const text::DecodeError&) {
        return std::optional<long long>{}; // not text: this poll gives nothing
    }

    // The newest complete line with the time: ffmpeg may be halfway through
    // writing the last one.
    const auto lines = text::split_lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->empty() || it->back() != '\n')
            continue;
        if (it->find("out_time_ms") != std::string_view::npos)
            return parse_out_time_line(*it);
    }
    return std::nullopt;
}

} // namespace

std::optional<long long> newest_out_time(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return std::nullopt; // ffmpeg has not created it (yet)
        throw std::system_error(errno, std::generic_category(), "Cannot open '" + path + "'");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read '" + path + "'");
    for (const size_t bytes : {Reader::short_tail_bytes, Reader::tail_bytes}) {
        if (const auto found = newest_time(path, fd.get(), st.st_size, bytes))
            return *found;
        if (st.st_size <= static_cast<off_t>(bytes))
            break; // that was the whole file
    }
    return std::nullopt;
}

void follow(const std::string& path, std::optional<double> duration, std::stop_token stop,
            const std::function<void(double)>& on_value) {
    Reader reader(path);
    while (!stop.stop_requested()) {
        try {
            if (const std::optional<long long> reached = reader.poll())
                if (const std::optional<double> value = fraction(*reached, duration))
                    on_value(*value);
        } catch (const std::exception& e) {
            diag::err(e.what());
            return;
        }
        timing::pause_for(poll_interval, stop);
    }
}

} // namespace progress
