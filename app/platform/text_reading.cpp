/*
 * Reads files as raw bytes and turns bytes into text. decode() first checks them against the
 * locale's encoding, throwing DecodeError at the first bad character, and then unifies the line
 * ends; the bytes are checked but not converted, so the text stays in the encoding it came in.
 * split_lines(), last_lines() and trim() hand out views, so the text they were given must outlive
 * the results.
 */
#include "platform/text_reading.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <langinfo.h>
#include <system_error>
#include <unistd.h>

namespace text {
namespace {

std::string byte_position_message(std::string_view encoding, unsigned char byte, size_t pos,
                                  const char* why) {
    char buf[160];
    // The encoding is printed with an explicit length because a view need not end in a null byte.
    std::snprintf(buf, sizeof buf, "'%.*s' codec can't decode byte 0x%02x in position %zu: %s",
                  static_cast<int>(encoding.size()), encoding.data(), byte, pos, why);
    return buf;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
void validate_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // These bounds apply to the second byte only, where the lead byte can narrow them. E0 80
        // 80 would be an overlong form, ED A0 80 is the surrogate U+D800, and F4 90 80 80 would be
        // U+110000. Lead bytes C0 and C1 could start only overlong forms, so the range below
        // begins at C2.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            throw DecodeError(byte_position_message("utf-8", c, i, "invalid start byte"));
        }
        for (size_t k = 1; k < len; ++k) {
            // A character cut off by the end is reported at its lead byte: for "a" followed by E2
            // 82, position 1.
            if (i + k >= n)
                throw DecodeError(byte_position_message("utf-8", c, i, "unexpected end of data"));
            const unsigned char cc = p[i + k];
            const unsigned char l = k == 1 ? lo : 0x80;
            const unsigned char h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h)
                throw DecodeError(
                    byte_position_message("utf-8", c, i, "invalid continuation byte"));
        }
        i += len;
    }
}

// Any other locale encoding: let the C library judge each character.
void validate_with_locale(std::string_view s, const char* codeset) {
    std::mbstate_t state{};
    size_t i = 0;
    while (i < s.size()) {
        const size_t r = std::mbrtowc(nullptr, s.data() + i, s.size() - i, &state);
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
            throw DecodeError(byte_position_message(codeset, static_cast<unsigned char>(s[i]), i,
                                                    r == static_cast<size_t>(-1)
                                                        ? "invalid multibyte sequence"
                                                        : "unexpected end of data"));
        }
        // mbrtowc returns 0 for a null character, which still takes one byte here; adding 0 would
        // keep the loop on it forever.
        i += r == 0 ? 1 : r;
    }
}

// A program that has not called setlocale runs in the C locale, which glibc names ANSI_X3.4-1968,
// so its input is checked as UTF-8 as well.
bool is_utf8_or_plain_c(std::string_view codeset) {
    return codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968" ||
           codeset == "ASCII";
}

} // namespace

std::string decode(std::string_view bytes) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || is_utf8_or_plain_c(codeset))
        validate_utf8(bytes);
    else
        validate_with_locale(bytes, codeset);

    // A carriage return, alone or with a line feed after it, becomes one line feed: "a\r\n\rb"
    // gives "a\n\nb". The result is never longer than the input, so the reserved size is enough.
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string_view> last_lines(std::vector<std::string_view> lines, std::size_t count) {
    // The test keeps the subtraction within the vector; a count of 0 removes every line.
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

// Each line keeps its line feed, so the pieces joined give the text again. "a\nb" gives "a\n" and
// "b"; a final line feed adds no empty line, and an empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    const char* const space = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    // Some other character exists at this point, so the second search cannot fail: for "  ab " it
    // finds 3, and 3 - 2 + 1 keeps two characters.
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::string read_file_bytes(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot open '" + path + "'");
    std::string data;
    char buf[65536];
    // Reading goes on until read() returns 0 and does not ask for a size first, so short reads and
    // a file that grows meanwhile are handled.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal came before any byte was read, so trying again loses nothing.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot read '" + path + "'");
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

std::string read_file(const std::string& path) {
    return decode(read_file_bytes(path));
}

} // namespace text
