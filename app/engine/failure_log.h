#pragma once
// What explains a failed operation to the user, beside its own message.
#include <string>
struct FailureLog {
    // ffmpeg ran in this operation: its log file explains the failure.
    bool ffmpeg_ran = false;
    // Otherwise: what the failing tool printed on its standard error, or
    // the operation's own error line when no tool could say anything.
    std::string lines;
};
