#include "engine/download_progress.h"

#include "platform/text_reading.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The first word of each line, which nothing else that yt-dlp prints
// begins with.
constexpr std::string_view parts_marker = "video-converter-parts";
constexpr std::string_view progress_marker = "video-converter-progress";

// yt-dlp prints "NA" for a field it does not have. A field of the second
// format is there only when the video and the audio come apart.
constexpr std::string_view parts_template =
    " %(requested_formats.1&2|1)s"
    " %(requested_formats.0.filesize,requested_formats.0.filesize_approx)s"
    " %(requested_formats.0.tbr)s"
    " %(requested_formats.1.filesize,requested_formats.1.filesize_approx)s"
    " %(requested_formats.1.tbr)s";
constexpr std::string_view progress_template =
    " %(progress.status)s %(progress.downloaded_bytes)s %(progress.total_bytes)s"
    " %(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s"
    " %(progress.fragment_index)s %(progress.fragment_count)s";

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    for (size_t start = 0; start <= line.size();) {
        const size_t space = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

// A number as yt-dlp prints it ("1024", "529262.75"), finite and not
// negative.
std::optional<double> number(std::string_view word) {
    const std::optional<double> value = text::exact_number<double>(word);
    if (!value || !std::isfinite(*value) || *value < 0)
        return std::nullopt;
    return value;
}

// A field: nothing for "NA"; false when it is neither "NA" nor a number.
bool optional_number(std::string_view word, std::optional<double>& value) {
    if (word == "NA") {
        value.reset();
        return true;
    }
    value = number(word);
    return value.has_value();
}

bool optional_count(std::string_view word, std::optional<int>& value) {
    std::optional<double> read;
    if (!optional_number(word, read))
        return false;
    if (read && (*read != std::floor(*read) || *read > 1e9))
        return false;
    value = read ? std::optional<int>(static_cast<int>(*read)) : std::nullopt;
    return true;
}

YtDlpLine parts_line(const std::vector<std::string_view>& words) {
    if (words.size() != 6 || (words[1] != "1" && words[1] != "2"))
        return {};
    PartsLine line;
    line.parts.resize(words[1] == "2" ? 2 : 1);
    for (size_t i = 0; i < 2; ++i) {
        PartsLine::Part part;
        if (!optional_number(words[2 + 2 * i], part.size) ||
            !optional_number(words[3 + 2 * i], part.bit_rate))
            return {};
        if (i < line.parts.size())
            line.parts[i] = part;
    }
    return line;
}

YtDlpLine progress_line(const std::vector<std::string_view>& words) {
    if (words.size() != 9 || (words[1] != "downloading" && words[1] != "finished"))
        return {};
    ProgressLine line;
    line.finished = words[1] == "finished";
    const std::optional<double> downloaded = number(words[2]);
    if (!downloaded || !optional_number(words[3], line.total) ||
        !optional_number(words[4], line.estimate) || !optional_number(words[5], line.speed) ||
        !optional_number(words[6], line.eta) || !optional_count(words[7], line.fragment_index) ||
        !optional_count(words[8], line.fragment_count))
        return {};
    line.downloaded = *downloaded;
    return line;
}

// Each part's share of the bar: by sizes when all are known, else by bit
// rates, else even.
std::vector<double> shares_of(const PartsLine& line) {
    const auto by = [&](std::optional<double> PartsLine::Part::*field) -> std::vector<double> {
        std::vector<double> weights;
        for (const PartsLine::Part& part : line.parts) {
            if (!(part.*field) || !(*(part.*field) > 0))
                return {};
            weights.push_back(*(part.*field));
        }
        const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
        for (double& weight : weights)
            weight /= sum;
        return weights;
    };
    std::vector<double> shares = by(&PartsLine::Part::size);
    if (shares.empty())
        shares = by(&PartsLine::Part::bit_rate);
    if (shares.empty())
        shares.assign(line.parts.size(), 1.0 / static_cast<double>(line.parts.size()));
    return shares;
}

} // namespace

std::vector<std::string> yt_dlp_progress_arguments() {
    return {"--progress",
            "--newline",
            "--progress-template",
            "download:" + std::string(progress_marker) + std::string(progress_template),
            "--print",
            "before_dl:" + std::string(parts_marker) + std::string(parts_template)};
}

YtDlpLine read_yt_dlp_line(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.front() == parts_marker)
        return parts_line(words);
    if (words.front() == progress_marker)
        return progress_line(words);
    return {};
}

bool DownloadProgress::take(std::string_view line) {
    const DownloadState before = state_;
    const YtDlpLine read = read_yt_dlp_line(line);
    if (const auto* parts = std::get_if<PartsLine>(&read))
        take_parts(*parts);
    else if (const auto* progress = std::get_if<ProgressLine>(&read))
        take_progress(*progress);
    return state_ != before;
}

// The parts come once, before anything is fetched; a later line of parts
// would say nothing new.
void DownloadProgress::take_parts(const PartsLine& line) {
    if (part_ == 0 && state_.phase == DownloadState::Phase::unmeasured)
        shares_ = shares_of(line);
}

std::optional<double> DownloadProgress::part_fraction(const ProgressLine& line) {
    if (line.finished)
        return 1.0;
    std::optional<double> fraction;
    if (line.total && *line.total > 0)
        fraction = line.downloaded / *line.total;
    else if (line.estimate && *line.estimate > 0)
        fraction = line.downloaded / *line.estimate;
    // An estimate from the first fragments can be far off; the count of
    // fragments done bounds it.
    if (!line.total && line.fragment_index && line.fragment_count && *line.fragment_count > 0) {
        const double count = *line.fragment_count;
        const double done = std::min(static_cast<double>(*line.fragment_index), count);
        fraction = std::clamp(fraction.value_or(done / count), done / count,
                              std::min(done + 1, count) / count);
    }
    if (!fraction)
        return std::nullopt;
    return std::clamp(*fraction, 0.0, 1.0);
}

void DownloadProgress::take_progress(const ProgressLine& line) {
    if (state_.phase == DownloadState::Phase::merging)
        return;
    // More parts than announced (a line of parts that was lost) share the
    // last one's place.
    const size_t part = std::min(part_, shares_.size() - 1);
    // A download of unknown size that ends does not fill the bar at its
    // end: it was never measured.
    const bool unmeasured_end = line.finished && part + 1 == shares_.size() &&
                                state_.phase == DownloadState::Phase::unmeasured;
    if (const std::optional<double> done = part_fraction(line); done && !unmeasured_end) {
        const double before =
            std::accumulate(shares_.begin(), shares_.begin() + static_cast<long>(part), 0.0);
        const double fraction = std::min(1.0, before + shares_[part] * *done);
        const bool measured = state_.phase == DownloadState::Phase::fetching;
        state_.phase = DownloadState::Phase::fetching;
        state_.fraction = measured ? std::max(state_.fraction, fraction) : fraction;
    }
    if (line.finished) {
        ++part_;
        if (shares_.size() > 1 && part_ == shares_.size())
            state_ = {DownloadState::Phase::merging, 0};
    }
}
