/*
 * Takes paths apart and puts them together by searching their text for slashes and dots.
 * absolute() chains current_dir(), join() and normalize(), while find_in_search_path() joins each
 * folder of PATH with the name and asks the disk about the result. The text functions return new
 * strings, so a result stays valid after the path it came from is gone.
 */
#include "platform/path_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace paths {

std::string base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // The slash stays in `head` so that a root can be told from a bare name: "/x" leaves "/",
    // while "a//b" leaves "a//", which is then cut to "a".
    std::string_view head = path.substr(0, slash + 1);
    const size_t last = head.find_last_not_of('/');
    if (last == std::string_view::npos)
        return std::string(head); // only slashes: the root
    return std::string(head.substr(0, last + 1));
}

std::string extension(std::string_view path) {
    return split_extension(path).second;
}

std::pair<std::string, std::string> split_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t base_start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder's name does not count: in "a.b/c" the last dot is at 1 and the base name
    // starts at 4.
    if (dot == std::string_view::npos || dot < base_start)
        return {std::string(path), {}};
    // A dot among the leading dots of the base name starts no extension.
    const size_t first_other = path.find_first_not_of('.', base_start);
    // ".profile" has no extension, as its only dot comes before the first other character; "..a.b"
    // splits into "..a" and ".b".
    if (first_other == std::string_view::npos || dot < first_other)
        return {std::string(path), {}};
    return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
}

std::string normalize(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // When no slash is left, `j` becomes the size and `i` ends one past it, which stops the loop.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            // A ".." removes the folder before it. With none left to remove, a relative path keeps
            // it and a rooted one drops it: "a/../../b" gives "../b", but "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out.push_back('/');
        out.append(parts[k]);
    }
    if (out.empty())
        out.assign(1, '.'); // not `out = "."`: GCC 12 warns falsely (-Wrestrict) at -O3
    return out;
}

std::string current_dir() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            // The buffer is larger than the path, so it is cut at the terminator that getcwd
            // wrote.
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE alone means that the buffer was too small, and the loop tries again with twice
        // the size.
        if (errno != ERANGE)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot read the working directory");
        buf.resize(buf.size() * 2);
    }
}

std::string absolute(std::string_view path) {
    if (!path.empty() && path.front() == '/')
        return normalize(path);
    // For an empty path, join() leaves a trailing slash after the working directory, which
    // normalize() removes.
    return normalize(join(current_dir(), path));
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> find_in_search_path(std::string_view name) {
    const char* search_path = std::getenv("PATH");
    // posix_spawnp, which starts the children, searches these folders when
    // PATH is not set.
    const std::string_view folders = search_path != nullptr ? search_path : "/bin:/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        // After the last colon find() gives npos, which min() turns into the end of the text. The
        // `<=` above lets a trailing colon still yield its empty entry.
        const size_t colon = std::min(folders.find(':', start), folders.size());
        // An empty entry is the working directory.
        const std::string_view folder = folders.substr(start, colon - start);
        const std::string candidate = join(folder.empty() ? "." : folder, name);
        struct stat st {};
        // Folders usually carry execute permission too, so the check for a regular file is needed
        // beside access().
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

} // namespace paths
