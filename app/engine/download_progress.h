#pragma once
// How far a yt-dlp download is. yt-dlp is asked to print its progress in a
// form made for programs, one line at a time on its standard output; these
// lines are read here and turned into one fraction for the whole download,
// the video and the audio together when they are fetched apart.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The arguments that make yt-dlp print the lines read here: before the
// download, the parts it will fetch; while it fetches, its progress, one
// line each time.
std::vector<std::string> yt_dlp_progress_arguments();

// Before the download: how many parts yt-dlp fetches (two when the video
// and the audio come apart and are merged afterwards), and for each what it
// says of its size in bytes and of its bit rate, when it says anything.
struct PartsLine {
    struct Part {
        std::optional<double> size;
        std::optional<double> bit_rate;
        friend bool operator==(const Part&, const Part&) = default;
    };
    std::vector<Part> parts;
    friend bool operator==(const PartsLine&, const PartsLine&) = default;
};

// The progress of the part being fetched.
struct ProgressLine {
    bool finished = false;          // the part is complete
    double downloaded = 0;          // bytes
    std::optional<double> total;    // bytes, when the server told them
    std::optional<double> estimate; // bytes, yt-dlp's guess from fragments
    std::optional<double> speed;    // bytes per second
    std::optional<double> eta;      // seconds
    std::optional<int> fragment_index;
    std::optional<int> fragment_count;
    friend bool operator==(const ProgressLine&, const ProgressLine&) = default;
};

// One line of yt-dlp's standard output: nothing (std::monostate) for any
// line that is not one of the two above in full (cut, garbled, no text).
using YtDlpLine = std::variant<std::monostate, PartsLine, ProgressLine>;
YtDlpLine read_yt_dlp_line(std::string_view line);

// What the bar of a download shows.
struct DownloadState {
    enum class Phase {
        unmeasured, // nothing fetched yet, or no size known: the bar animates
        fetching,   // `fraction` of the whole download is done
        merging,    // every part is fetched and yt-dlp puts them together
    };
    Phase phase = Phase::unmeasured;
    double fraction = 0; // 0..1, only while fetching
    friend bool operator==(const DownloadState&, const DownloadState&) = default;
};

// Follows one download's lines. The parts share the bar by their sizes
// when yt-dlp knows them all, else by their bit rates, else evenly, so that
// the bar runs once from 0 to 1 across all of them; and it never goes back,
// even when yt-dlp's estimate of a part grows.
class DownloadProgress {
public:
    // Takes one line of yt-dlp's standard output; true when the state
    // changed.
    bool take(std::string_view line);
    const DownloadState& state() const { return state_; }

private:
    void take_parts(const PartsLine& line);
    void take_progress(const ProgressLine& line);
    // How much of the part being fetched is done (0..1), or nothing while
    // its size is unknown.
    static std::optional<double> part_fraction(const ProgressLine& line);

    std::vector<double> shares_{1.0}; // each part's share of the bar
    size_t part_ = 0;                 // the part being fetched
    DownloadState state_;
};
