#pragma once
// Turning bytes from files and child processes into text.
//
// Text is decoded in the locale's character encoding (the plain C/POSIX
// locale counts as UTF-8, so that file names outside ASCII survive a bare
// environment); each line end, whether "\n", "\r\n" or a lone "\r", reads as
// one "\n". The text keeps its bytes otherwise, so paths pass through
// unchanged.

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Bytes that are not valid in the locale's character encoding.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks `bytes` against the locale's encoding and normalises line ends.
// Throws DecodeError.
std::string decode(std::string_view bytes);

// Splits decoded text into lines, each keeping its "\n" (the last one may
// have none). A final line end starts no further, empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// How many lines of a log or of a tool's words the user is shown: the
// last ones, which tell how it ended.
inline constexpr std::size_t shown_lines = 10;

// The last `count` of `lines`, or all of them when there are fewer.
std::vector<std::string_view> last_lines(std::vector<std::string_view> lines,
                                         std::size_t count = shown_lines);

// `s` without ASCII white space at either end.
std::string_view trim(std::string_view s);

// `s` read as one number of type `Number` and nothing else (no white
// space, no "+", as std::from_chars reads it); nothing for an empty text, a
// text that is not such a number, or one out of the type's range.
template <class Number> std::optional<Number> exact_number(std::string_view s) {
    Number value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Reads a whole file and decodes it. Throws std::system_error when the file
// cannot be opened or read (its code tells a missing file apart) and
// DecodeError when its bytes do not decode.
std::string read_file(const std::string& path);

// Reads the whole file as bytes. Throws std::system_error.
std::string read_file_bytes(const std::string& path);

} // namespace text
