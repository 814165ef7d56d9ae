#pragma once
// What a job that ran to its end tells last, for one file as for several,
// built in one place from how each file ended: the status line and the
// Success or Error message.

#include "job/file_ends.h"
#include "job/job_report.h"

#include <string>
#include <vector>

struct EndMessage {
    bool success = false; // the Success message, with its files; else "Error"
    std::string status;
    std::string title;
    std::string text;
    std::vector<std::string> output_paths; // success: the files written
    std::string details;                   // success: those files, with sizes and notes
};

// The end of a job whose files ended as `ends` (in the job's order) and that
// was not stopped: Success when every file was converted, else Error. One
// file's failure is told as it stands ("Error: <failure>", and "An error
// occurred: <failure>" with what explains it); several files' as how many
// failed, then each failed file by its name with its failure and what
// explains it, then the files converted. `downloaded_path`, when not empty,
// is where the one source was downloaded to, which the Success details
// name too.
EndMessage end_message(const std::vector<FileEnd>& ends, const std::string& downloaded_path = {});
