#pragma once
// How a conversion job tells whoever shows it what it is doing. The window
// implements it by handing each call over to its UI thread; the job's tests
// record the calls. Calls come from the job's worker, and bar values also
// from its progress monitor, never from two jobs' threads for one report.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

enum class BarMode {
    determinate,   // a fraction from 0 to 1; the busy animation stops
    indeterminate, // the length of the work is unknown; the busy animation runs
};

enum class MessageKind { info, error };

// How a job ended: the one thing its final report says.
enum class JobOutcome { succeeded, failed, cancelled };

// Where one file of a job stands, for a list of the job's files.
struct FileState {
    enum class Phase {
        waiting,
        converting,
        converted,
        failed,
        not_started, // the job was stopped before it, or while it was converted
    };
    Phase phase = Phase::waiting;
    std::optional<double> duration; // the source's, once the probes know it
    double fraction = 0;            // converting: how far, 0 to 1
    std::string output_path;        // converted: the file written
    std::uintmax_t output_bytes = 0;
    std::string failure_text; // failed: what went wrong, in one line
    std::string explanation;  // failed: what explains it, as the end message tells it
    bool operator==(const FileState&) const = default;
};

class JobReport {
public:
    virtual ~JobReport() = default;

    // The status line.
    virtual void status(const std::string& text) = 0;
    // The progress bar's mode, and its value from 0 to 1.
    virtual void bar_mode(BarMode mode) = 0;
    virtual void bar_value(double value) = 0;
    // How long the download or the conversion still needs, at its pace so
    // far; nothing while that is unknown or no longer meant.
    virtual void time_left(std::optional<std::chrono::seconds> left) = 0;
    // Shows a message and returns once it has been dismissed, or once
    // `interrupt` is requested (the job is being stopped and need not wait).
    virtual void message(MessageKind kind, const std::string& title, const std::string& text,
                         std::stop_token interrupt) = 0;
    // The message of a job that wrote the files at `output_paths`, which
    // the user may want to find; `details` tells of them (paths and sizes).
    // Shown and waited for like message().
    virtual void success_message(const std::string& title, const std::string& text,
                                 const std::vector<std::string>& output_paths,
                                 const std::string& details, std::stop_token interrupt) = 0;
    // File `file` of the job (numbered from 0 in the order given, files
    // added later after them) now stands as `state`: each change of phase,
    // of its duration, and of its fraction by a hundredth.
    virtual void file_state(std::size_t file, const FileState& state) = 0;
    // The job's last report: it has ended, and how.
    virtual void ended(JobOutcome outcome) = 0;
};
