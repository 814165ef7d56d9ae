#pragma once
// Reading ffmpeg's progress report ("-progress <file>") while it is written.
//
// ffmpeg appends a block of key=value lines every half second or so, each
// block ending with "progress=continue" (or "progress=end"). The time reached
// is the newest "out_time_ms" line, in microseconds. Only the end of the file
// is read, so a poll costs the same however long the conversion has run.

#include "platform/file_stamp.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace progress {

// The value of an "out_time_ms" line: the text between its first and second
// "=" (or to its end), read as a whole decimal number with optional sign and
// white space around it. Nothing for a line without "out_time_ms", without
// "=", or with a value that is not a whole number ("N/A", "1.5", "").
std::optional<long long> parse_out_time_line(std::string_view line);

// The bar's value for `out_time_us` reached of a source `duration` seconds
// long, limited to 0..1; nothing without a positive duration.
std::optional<double> fraction(long long out_time_us, std::optional<double> duration);

// Polls one progress file. What the file held when the reader was made is
// left over from an earlier run and is ignored until the file changes. Any
// other kind of entry of that name is no leftover: polling it is an error.
class Reader {
public:
    explicit Reader(std::string path);

    // The newest time reached, in microseconds, or nothing when the file
    // does not exist yet, is stale, or holds no usable line. Throws
    // std::system_error when the file exists but cannot be read (a folder of
    // that name, no permission).
    std::optional<long long> poll();

    // How much of the end of the file one poll reads: a short tail, which
    // holds the newest block, and a longer one when it does not (a block of
    // many streams, or a half-written one at the end).
    static constexpr size_t short_tail_bytes = 1024;
    static constexpr size_t tail_bytes = 8192;

private:
    std::string path_;
    // The file as it stood when the reader was made, while it stays so.
    std::optional<FileStamp> stale_;
};

// The newest time reached in the progress file at `path` as it stands, in
// microseconds: after ffmpeg's end, how far its output got. Nothing when
// the file does not exist or holds no usable line; throws std::system_error
// when it exists but cannot be read.
std::optional<long long> newest_out_time(const std::string& path);

// Follows the progress file at `path` until `stop` is requested: a poll,
// then a pause of 0.1 s, again and again. Each usable time reached becomes a
// bar value handed to `on_value` (only with a positive `duration`). An error
// other than a missing file or content that is not usable ends the
// following, with its description on standard error.
void follow(const std::string& path, std::optional<double> duration, std::stop_token stop,
            const std::function<void(double)>& on_value);

// The pause between two polls.
inline constexpr std::chrono::milliseconds poll_interval{100};

} // namespace progress
