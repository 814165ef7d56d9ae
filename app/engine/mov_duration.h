#pragma once
// How long a QuickTime file that ffmpeg wrote lasts, read from its own
// header: the movie header ("mvhd") gives the length of its longest track.
// ffmpeg's last progress report does not tell it the same way in every
// version (5.1 reports the longest stream, 7.1 the shortest), the file does.

#include <optional>
#include <string>

// The duration in seconds of the QuickTime or MP4 file at `path`; nothing
// when the file cannot be read or holds no readable movie header.
std::optional<double> mov_duration(const std::string& path);
