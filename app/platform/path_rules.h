#pragma once
// Path rules shared by the conversion and the download. Pure text work on
// POSIX paths, except where a function says it looks at the disk or at the
// working directory.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace paths {

// The last component: everything after the last "/".
std::string base_name(std::string_view path);

// Everything before the last component, without its trailing "/" (a root of
// slashes stays as it is); empty for a bare file name.
std::string dir_name(std::string_view path);

// The base name's part from its last dot, unless that dot is one of the
// base name's leading dots; empty when there is none.
std::string extension(std::string_view path);

// `path` split into everything before its extension and the extension.
std::pair<std::string, std::string> split_extension(std::string_view path);

// Removes ".", "..", repeated and trailing separators without touching the
// disk; symbolic links are not resolved.
std::string normalize(std::string_view path);

// `path` against the working directory, normalised. An empty path is the
// working directory. Throws std::system_error when the working directory
// cannot be read.
std::string absolute(std::string_view path);

// The working directory. Throws std::system_error.
std::string current_dir();

// `dir` and `name` with exactly one separator between them (none is added
// when `dir` ends with one; an empty `dir` gives `name`).
std::string join(std::string_view dir, std::string_view name);

// True when anything at all is at `path`, a dangling symbolic link included.
bool entry_exists(const std::string& path);

// True when `path` names a folder (following symbolic links).
bool is_directory(const std::string& path);

// The program that a child process named `name` (no "/") would run: the
// first executable file of that name in the folders of PATH, as joined;
// nothing when there is none. Looks at the disk.
std::optional<std::string> find_in_search_path(std::string_view name);

} // namespace paths
