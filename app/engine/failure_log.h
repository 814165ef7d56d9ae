#pragma once
// What explains a failed engine operation in the failing tool's own words,
// for a caller that shows the user more than the operation's result.

#include <string>

struct FailureLog {
    // The ffmpeg log file explains the failure: set once the conversion has
    // created or emptied the log for its run, whatever happened next.
    bool ffmpeg_ran = false;
    // Otherwise what the failing tool (ffprobe, yt-dlp) printed on its
    // standard error, without the platform's noise; or, when there is no
    // such output (a tool not found, a document without streams, a missing
    // width, a folder that is not there...), the operation's own error lines
    // as printed, joined by line feeds.
    std::string lines;
    // What went wrong in one sentence of the user's words, when the
    // operation knows it better than its caller's general text (a file that
    // cannot fit); empty otherwise.
    std::string reason;
    // The cause in the user's words, when the engine can tell it (a picture
    // smaller than DNxHR takes), for the last line of what the user is
    // shown; empty otherwise.
    std::string summary;
};
