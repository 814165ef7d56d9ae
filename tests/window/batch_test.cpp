// Several sources in one job, from the window: every file is converted into
// the chosen folder (several side by side where the machine allows), a
// failure does not stop the others, one dialog tells the end, and Cancel
// keeps what was already converted. The real ffprobe and ffmpeg.

#include "job/batch_plan.h"
#include "job_fixture.h"
#include "platform/path_rules.h"
#include "window/source_selection.h"

#include <algorithm>
#include <QDir>
#include <QTimer>

namespace {

using namespace job_testing;

// The sources as the window takes them from a file dialog or a drop.
void choose_all(VideoConverterGUI& gui, const std::vector<std::string>& files,
                const std::string& folder) {
    QStringList paths;
    for (const std::string& file : files)
        paths.push_back(QString::fromStdString(file));
    gui.choose_sources(chosen_sources(paths));
    gui.output_dir_path_label->setText(QString::fromStdString(folder));
}

// A converted file that holds the whole of its source.
void expect_whole(const std::string& output, double seconds) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(std::filesystem::exists(output));
    const nlohmann::json probed = probe(output);
    EXPECT_NEAR(std::stod(probed.at("format").at("duration").get<std::string>()), seconds, 0.15);
    EXPECT_EQ(probed.at("streams").at(0).at("codec_name"), "dnxhd");
}

class Batch : public Job {
protected:
    // The bar, while the files were converted, only ever grew.
    bool bar_never_fell() const {
        double before = 0;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (!bar_statuses[i].starts_with("Converting video "))
                continue;
            if (bars[i] < before)
                return false;
            before = bars[i];
        }
        return true;
    }
};

TEST_F(Batch, AFileThatFailsDoesNotStopTheOthersAndOneDialogTellsWhy) {
    make_clip(dir / "src/a.mp4", {.seconds = 0.5});
    write_file(dir / "src/notes.txt", "not a video\n");
    make_clip(dir / "src/c.mp4", {.seconds = 0.5});
    choose_all(gui, {dir / "src/a.mp4", dir / "src/notes.txt", dir / "src/c.mp4"}, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    expect_whole(dir / "out/a_DR_compatible.mov", 0.5);
    expect_whole(dir / "out/c_DR_compatible.mov", 0.5);
    EXPECT_EQ(entries_of(dir / "out"),
              (std::set<std::string>{"a_DR_compatible.mov", "c_DR_compatible.mov"}));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Starting...", "Converting video 1 of 3...",
                                        "Converting video 2 of 3...", "Converting video 3 of 3...",
                                        "Error: 1 of 3 files could not be converted."}));
    ASSERT_EQ(seen.size(), 1u) << "one dialog, at the end";
    EXPECT_EQ(seen[0].call.kind, Kind::error);
    EXPECT_EQ(str(seen[0].call.title), "Error");
    const std::string message = str(seen[0].call.message);
    EXPECT_THAT(message, StartsWith("An error occurred: 1 of 3 files could not be converted.\n"));
    // The failed file by its name, with ffprobe's own reason.
    EXPECT_THAT(message, HasSubstr("notes.txt"));
    EXPECT_THAT(message, HasSubstr("Invalid data found when processing input"));
    EXPECT_THAT(message, HasSubstr(dir / "out/a_DR_compatible.mov"));
    EXPECT_THAT(message, HasSubstr(dir / "out/c_DR_compatible.mov"));
    EXPECT_EQ(gui.progress->value(), 0.0);
    EXPECT_TRUE(gui.convert_button->isEnabled());
    EXPECT_TRUE(bar_never_fell());
}

// Names as users have them: the same name in two folders, and one with a
// space, "%", "#" and letters outside ASCII; a drop's folder in the order a
// file manager shows it.
TEST_F(Batch, EveryFileComesOutUnderItsOwnNameAndOneSuccessListsThemAll) {
    ASSERT_EQ(::mkdir("src/card", 0755), 0);
    ASSERT_EQ(::mkdir("src/card/sub", 0755), 0);
    ASSERT_EQ(::mkdir("src/phone", 0755), 0);
    make_clip(dir / "src/card/clip10.mp4", {.seconds = 0.4});
    make_clip(dir / "src/card/clip2.mp4", {.seconds = 0.6});
    make_clip(dir / "src/card/sub/clip3.mp4", {.seconds = 0.2});
    write_file(dir / "src/card/index.txt", "x");
    make_clip(dir / "src/phone/clip2.mp4", {.seconds = 0.3});
    const std::string odd = "Caf\xc3\xa9 100% #1.mp4";
    make_clip(dir / ("src/" + odd), {.seconds = 0.3});
    choose_all(gui, {dir / "src/card", dir / "src/phone/clip2.mp4", dir / ("src/" + odd)},
               dir / "out");
    EXPECT_EQ(str(gui.filepath_label->text()), "4 files: clip2.mp4, clip10.mp4, clip2.mp4, " + odd);
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    const std::vector<std::string> outputs{
        dir / "out/clip2_DR_compatible.mov", dir / "out/clip10_DR_compatible.mov",
        dir / "out/clip2_DR_compatible_1.mov", dir / "out/Caf\xc3\xa9 100% #1_DR_compatible.mov"};
    expect_whole(outputs[0], 0.6);
    expect_whole(outputs[1], 0.4);
    expect_whole(outputs[2], 0.3);
    expect_whole(outputs[3], 0.3);
    EXPECT_EQ(entries_of(dir / "out").size(), 4u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::info);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!\n4 files converted.");
    // The details name every file written, in order, each on a line of
    // its own with its size.
    const std::vector<std::string> lines = lines_of(str(seen[0].call.details));
    ASSERT_EQ(lines.size(), 4u) << str(seen[0].call.details);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        EXPECT_THAT(lines[i], StartsWith(outputs[i] + " (")) << i;
    EXPECT_EQ(statuses.back(), "Conversion successful!");
    EXPECT_EQ(gui.progress->value(), 1.0);
    EXPECT_TRUE(bar_never_fell());
}

// Three files, the first short and the others long enough to be stopped
// midway: the job runs until the first has been converted and the others
// are being converted, side by side where the machine converts more than
// one file at a time.
class StoppedBatch : public Cancel {
protected:
    void SetUp() override {
        Cancel::SetUp();
        // The job's private folder goes here, where the test can see it.
        ASSERT_EQ(::mkdir("runtime", 0700), 0);
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1), 0);
    }

    void convert_until_the_others_run() {
        make_clip(dir / "src/first.mp4", {.seconds = 0.5});
        make_long_clip(dir / "src/second.mp4");
        make_long_clip(dir / "src/third.mp4");
        choose_all(gui, {dir / "src/first.mp4", dir / "src/second.mp4", dir / "src/third.mp4"},
                   dir / "out");
        gui.convert_button->click();
        BatchPlan plan;
        const ConversionLoad load{1280, 720, 30.0, "dnxhr_sq", 30};
        plan.started(0, load, plan.start_now(load, 2, false).value());
        const bool side_by_side = plan.start_now(load, 1, false).has_value();
        // The gathered log takes each file's log once it has been
        // converted.
        ASSERT_TRUE(run_until([&] {
            const bool first_done =
                paths::entry_exists("ffmpeg_output.log") &&
                read_file("ffmpeg_output.log").find("==> " + dir / "src/first.mp4 <==") !=
                    std::string::npos;
            return first_done &&
                   (!side_by_side || (!processes_with_argument(dir / "src/second.mp4").empty() &&
                                      !processes_with_argument(dir / "src/third.mp4").empty()));
        }));
    }

    // Only the first file's output is left, whole; no child, and nothing
    // of the job's own files.
    void expect_only_the_first() {
        EXPECT_TRUE(running_tools().empty());
        expect_whole(dir / "out/first_DR_compatible.mov", 0.5);
        EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{"first_DR_compatible.mov"});
        EXPECT_TRUE(entries_of(dir / "runtime").empty());
    }
};

TEST_F(StoppedBatch, CancelWhileTheOthersConvertKeepsTheFirstAndNoPart) {
    ASSERT_NO_FATAL_FAILURE(convert_until_the_others_run());
    cancel_and_finish();
    expect_cancelled();
    expect_only_the_first();
}

TEST_F(StoppedBatch, ClosingTheWindowKeepsWhatWasConverted) {
    ASSERT_NO_FATAL_FAILURE(convert_until_the_others_run());
    EXPECT_TRUE(gui.shutdown(2s));
    expect_only_the_first();
    EXPECT_TRUE(messages().empty());
}

// A whole card at once: the label, the dialog's details and the bar stay
// usable, and the window keeps answering while the job runs.
class LongBatch : public Batch {};

// The longest the window may leave a timer waiting. In a release build it
// answered within 26 ms; under ThreadSanitizer, whose runtime holds every
// thread at times, 0.4 s alone and 1.1 s beside the other tests.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds longest_unanswered{3000};
#else
constexpr std::chrono::milliseconds longest_unanswered{1000};
#endif

TEST_F(LongBatch, OfFiftyClipsKeepsTheWindowUsable) {
    std::vector<std::string> clips;
    make_clip(dir / "src/clip1.mp4", {.seconds = 0.2});
    for (int i = 1; i <= 50; ++i) {
        clips.push_back(dir / ("src/clip" + std::to_string(i) + ".mp4"));
        if (i > 1)
            std::filesystem::copy_file(dir / "src/clip1.mp4", clips.back());
    }
    choose_all(gui, {dir / "src"}, dir / "out");
    EXPECT_THAT(str(gui.filepath_label->text()), StartsWith("50 files: clip1.mp4, clip2.mp4, "));

    // The window's thread answers a timer throughout.
    Clock::time_point last = Clock::now();
    std::chrono::milliseconds longest{0};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest =
            std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
    });
    tick.start(20);
    gui.convert_button->click();
    ASSERT_TRUE(run_until([this] { return jobs.latest()->ended(); }, 300s));
    ASSERT_TRUE(finish());
    tick.stop();

    EXPECT_LT(longest, longest_unanswered) << "the window did not answer for that long";
    EXPECT_EQ(entries_of(dir / "out").size(), 50u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.message), "Conversion completed successfully!\n50 files converted.");
    EXPECT_EQ(lines_of(str(seen[0].call.details)).size(), 50u);
    EXPECT_TRUE(bar_never_fell());
    EXPECT_EQ(gui.progress->value(), 1.0);
    // Each file's turn was told.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Converting video 50 of 50..."),
              statuses.end());
}

} // namespace
