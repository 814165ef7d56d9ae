#pragma once
// The private folder of a job whose conversions run side by side: there each
// one writes its ffmpeg log and its progress report, apart from the
// others. Only the user can enter it. It lies in the user's runtime folder
// (XDG_RUNTIME_DIR, emptied at logout), else in the temporary one, and goes
// with everything in it when the object does, however the job ended. A job
// folder of the user's that a killed program left there (its lock no
// longer held) goes when the next one is made; one still in use, by this
// or another running program, is never touched.

#include "platform/unique_fd.h"

#include <string>

class JobFolder {
public:
    // Throws std::system_error when no such folder can be made.
    JobFolder();
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    const std::string& path() const noexcept { return path_; }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const;

private:
    std::string path_;
    UniqueFd lock_; // held while the folder is in use
};

// Removes the job folders that killed programs left (see JobFolder), as
// every job does when it begins, whether it makes a folder or not.
void remove_left_job_folders();

// The working directory's ffmpeg log after a job of several files: every
// file's own log in the job's order, each after a line that names its
// source ("==> /videos/clip.mp4 <=="). Created, or emptied, when made; a
// log that cannot be written is told on standard error once, and the job
// goes on without it.
class GatheredLog {
public:
    explicit GatheredLog(const std::string& path);
    // Appends the log at `file_log_path` of the file converted from
    // `source`; nothing when that file has no log (ffmpeg never ran).
    void append(const std::string& source, const std::string& file_log_path);

private:
    std::string path_;
    bool usable_ = false;
};
