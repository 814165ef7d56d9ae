// yt-dlp's progress lines and the bar they make: tables of lines as yt-dlp
// prints them with the templates of yt_dlp_progress_arguments (the
// downloader's tests run the real yt-dlp with them).

#include "engine/download_progress.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Phase = DownloadState::Phase;

// `read` is the value the line must parse to; the table writes {} there for lines that must be
// turned down. GoogleTest finds PrintTo by its argument type, so a failing case shows its name and
// not a dump of bytes.
struct LineCase {
    const char* name;
    std::string line;
    YtDlpLine read;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ReadLine : public ::testing::TestWithParam<LineCase> {};

// The whole parsed value is compared, so a number that lands in the wrong field fails just as a
// wrongly accepted line does.
TEST_P(ReadLine, TakesWholeLinesOnly) {
    EXPECT_EQ(read_yt_dlp_line(GetParam().line), GetParam().read);
}

// Gives the table a short way to write a PartsLine from nested braces: parts({{}}) is one part
// with nothing known about it.
PartsLine parts(std::vector<PartsLine::Part> p) {
    return PartsLine{std::move(p)};
}

// A parts line holds a count and then two pairs, each a size and a bit rate; "NA" reads as
// nullopt. The one-part line still carries all four fields, but yields a single Part. A progress
// line holds the status, the bytes done, the total, the estimate, two more numbers and the two
// fragment numbers. The lambda at the end turns `name` into the test's name, so names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLine,
    ::testing::Values(
        LineCase{"one_part", "video-converter-parts 1 NA NA NA NA", parts({{}})},
        LineCase{"two_parts_by_bit_rate", "video-converter-parts 2 NA 9.026 NA 69.261",
                 parts({{std::nullopt, 9.026}, {std::nullopt, 69.261}})},
        LineCase{"two_parts_by_size", "video-converter-parts 2 3000000 NA 400000.5 128",
                 parts({{3000000, std::nullopt}, {400000.5, 128}})},
        LineCase{"downloading",
                 "video-converter-progress downloading 1024 103954 NA 529262.75982748 0 NA NA",
                 ProgressLine{false, 1024, 103954, std::nullopt, 529262.75982748, 0, std::nullopt,
                              std::nullopt}},
        LineCase{"fragments", "video-converter-progress downloading 836 NA 1672.0 132128.9 0 1 2",
                 ProgressLine{false, 836, std::nullopt, 1672, 132128.9, 0, 1, 2}},
        LineCase{"finished", "video-converter-progress finished 13107 13107 NA 619217.4 NA NA NA",
                 ProgressLine{true, 13107, 13107, std::nullopt, 619217.4, std::nullopt,
                              std::nullopt, std::nullopt}},
        LineCase{"nothing_known_but_the_bytes",
                 "video-converter-progress downloading 4096 NA NA NA NA NA NA",
                 ProgressLine{false, 4096, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt}},
        // What is not one of the two lines in full says nothing.
        LineCase{"cut", "video-converter-progress downloading 1024 1039", {}},
        LineCase{"cut_parts", "video-converter-parts 2 NA 9.0", {}},
        LineCase{"garbled_number",
                 "video-converter-progress downloading 10x4 103954 NA NA NA NA NA",
                 {}},
        LineCase{"negative", "video-converter-progress downloading -5 103954 NA NA NA NA NA", {}},
        LineCase{"not_a_number", "video-converter-progress downloading nan inf NA NA NA NA NA", {}},
        LineCase{"fraction_of_a_fragment",
                 "video-converter-progress downloading 5 NA NA NA NA 1.5 2",
                 {}},
        LineCase{"other_status", "video-converter-progress error 5 10 NA NA NA NA NA", {}},
        LineCase{"three_parts", "video-converter-parts 3 NA NA NA NA", {}},
        LineCase{"not_utf8", "video-converter-progress downloading \xff\xfe 10 NA NA NA NA NA", {}},
        LineCase{"two_spaces", "video-converter-progress  downloading 5 10 NA NA NA NA NA", {}},
        LineCase{"one_field_too_many",
                 "video-converter-progress downloading 5 10 NA NA NA NA NA NA",
                 {}},
        LineCase{"yt_dlp_s_own", "[download]  42.0% of 10.00MiB at 2.00MiB/s ETA 00:03", {}},
        LineCase{"marker_inside", "x video-converter-progress downloading 5 10 NA NA NA NA NA", {}},
        LineCase{"empty", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The states that a sequence of lines leads through, one for each line
// that changed it.
std::vector<DownloadState> states_after(const std::vector<std::string>& lines) {
    // One DownloadProgress takes the whole sequence, because the result of a line depends on those
    // before it. take() tells whether the state changed, so a line that moves nothing leaves no
    // entry.
    DownloadProgress progress;
    std::vector<DownloadState> states;
    for (const std::string& line : lines)
        if (progress.take(line))
            states.push_back(progress.state());
    return states;
}

std::string downloading(double done, const std::string& total, const std::string& estimate = "NA",
                        const std::string& fragments = "NA NA") {
    return "video-converter-progress downloading " + std::to_string(done) + " " + total + " " +
           estimate + " 1000.0 3 " + fragments;
}
// The bytes done are also given as the total, so this line measures a part as complete even where
// the lines before it had no length.
std::string finished(double done) {
    return "video-converter-progress finished " + std::to_string(done) + " " +
           std::to_string(done) + " NA 1000.0 NA NA NA";
}

DownloadState fetching(double fraction) {
    return {Phase::fetching, fraction};
}
// The fraction is compared in this phase too, so merging has to report 0 and not the last value of
// the bar.
const DownloadState merging{Phase::merging, 0};

// `states` lists changes and not lines, so it may be shorter than `lines`. In "one_file" five
// lines give three states: the parts line alone moves nothing, and finished(1000) adds nothing to
// a bar already at 1.
struct SequenceCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<DownloadState> states;
    friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

// Shares weigh the parts: by bit rates 100 and 300 the first part has 1/4 of the bar, so its half
// is 0.125, and half of the second gives 0.25 + 0.75 * 0.5 = 0.625. With one of the two rates
// missing, both parts get half.
TEST_P(Sequence, LeadsThroughTheseStates) {
    const std::vector<DownloadState> states = states_after(GetParam().lines);
    // The loop indexes both vectors by the same i, so a difference in length must end the test
    // here.
    ASSERT_EQ(states.size(), GetParam().states.size()) << ::testing::PrintToString(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(states[i].phase, GetParam().states[i].phase);
        // The fractions come from divisions and weighted sums of doubles, so a tiny tolerance
        // takes up the rounding.
        EXPECT_NEAR(states[i].fraction, GetParam().states[i].fraction, 1e-9);
    }
}

// A lower fraction never replaces a higher one: 500/1000 gives 0.5, then 600/2000 = 0.3 is held
// back, and 1500/2000 gives 0.75. Fragments cap an estimate at one more than those done: 836/1672
// would be 0.5, but with 0 of 10 done the cap is 0.1; later 8000/13107 is about 0.61 and is capped
// at 6/10. Without total or estimate, 3 of 4 fragments count as 0.75. With no parts line the first
// finish already fills the bar, and no merging state follows.
INSTANTIATE_TEST_SUITE_P(
    Downloads, Sequence,
    ::testing::Values(
        SequenceCase{"one_file",
                     {"video-converter-parts 1 NA NA NA NA", downloading(0, "1000"),
                      downloading(250, "1000"), downloading(1000, "1000"), finished(1000)},
                     {fetching(0), fetching(0.25), fetching(1)}},
        // The parts share the bar by their sizes: video 3/4, audio 1/4.
        SequenceCase{"video_and_audio_by_size",
                     {"video-converter-parts 2 3000 NA 1000 NA", downloading(1500, "3000"),
                      finished(3000), downloading(500, "1000"), finished(1000)},
                     {fetching(0.375), fetching(0.75), fetching(0.875), merging}},
        SequenceCase{"video_and_audio_by_bit_rate",
                     {"video-converter-parts 2 NA 100 NA 300", downloading(50, "100"),
                      finished(100), downloading(10, "20")},
                     {fetching(0.125), fetching(0.25), fetching(0.625)}},
        SequenceCase{"video_and_audio_of_unknown_sizes",
                     {"video-converter-parts 2 NA NA NA 5", downloading(50, "100"), finished(100),
                      downloading(10, "20")},
                     {fetching(0.25), fetching(0.5), fetching(0.75)}},
        // An estimate that grows would take the bar back; it waits instead.
        SequenceCase{"estimate_that_grows",
                     {downloading(500, "NA", "1000"), downloading(600, "NA", "2000"),
                      downloading(1500, "NA", "2000")},
                     {fetching(0.5), fetching(0.75)}},
        // The fragments done bound a guess made from the first of them.
        SequenceCase{"fragments_bound_the_estimate",
                     {downloading(836, "NA", "1672", "0 10"),
                      downloading(836, "NA", "13107", "1 10"),
                      downloading(8000, "NA", "13107", "5 10")},
                     {fetching(0.1), fetching(0.6)}},
        SequenceCase{"fragments_alone", {downloading(836, "NA", "NA", "3 4")}, {fetching(0.75)}},
        // Without a length the bar animates to the end.
        SequenceCase{
            "no_length", {downloading(1000, "NA"), downloading(2000, "NA"), finished(3000)}, {}},
        // A lost line of parts: the second part does not take the bar back.
        SequenceCase{"parts_unannounced",
                     {downloading(50, "100"), finished(100), downloading(10, "100"), finished(100)},
                     {fetching(0.5), fetching(1)}},
        // Lines that are no progress change nothing, in the middle of a
        // download too.
        SequenceCase{"garbage_between",
                     {downloading(100, "1000"), "video-converter-progress downloading 900",
                      "\xff\xfe\xfd", "video-converter-progress downloading 9x 1000 NA NA NA NA NA",
                      downloading(200, "1000")},
                     {fetching(0.1), fetching(0.2)}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
