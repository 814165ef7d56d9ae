#pragma once
// What explains a failed engine operation in the failing tool's own words,
// for a caller that shows the user more than the operation's result.

#include <string>

struct FailureLog {
    // The ffmpeg log file explains the failure: set once the conversion has
    // created or emptied the log for its run, whatever happened next.
    bool ffmpeg_ran = false;
    // Otherwise what the failing tool (ffprobe) printed on its standard
    // error, without the platform's noise and without a final line end; or,
    // when there is no such output (ffprobe not found, a document without
    // streams, a missing width...), the operation's own error lines as
    // printed, joined by line feeds.
    std::string lines;
};
