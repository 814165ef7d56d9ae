// The files of one job converted side by side, without a window: the real
// ffprobe and ffmpeg, and a report that records what the job said. Side by
// side they must come out as one after the other would make them: the same
// frames and samples, the same names, the same end.

#include "engine/output_size.h"
#include "job/batch_plan.h"
#include "job/conversion_job.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"
#include "platform/unique_fd.h"
#include "recording_report.h"
#include "support/test_support.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// What ffmpeg decodes from `path`: a checksum of every frame and every
// block of samples of every stream.
std::string frames_of(const std::string& path) {
    return proc::run_captured({find_program("ffmpeg"), "-v", "error", "-i", path, "-map", "0", "-f",
                               "framemd5", "-"})
        .out;
}

// Whether this machine converts two such files at once.
bool converts_side_by_side(int width, int height, double seconds) {
    BatchPlan plan;
    const ConversionLoad load{width, height, seconds, "dnxhr_sq", 30};
    plan.started(0, load, plan.start_now(load, 1, false).value());
    return plan.start_now(load, 0, false).has_value();
}

// Whether process `pid` is an ffmpeg conversion (it has "-progress").
bool converts(int pid) {
    std::string arguments;
    try {
        arguments = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    } catch (const std::exception&) {
        return false; // it ended meanwhile
    }
    return arguments.find(std::string("-progress\0", 10)) != std::string::npos;
}

// The most ffmpeg runs of `sources` seen at once while it lives.
class FfmpegCount {
public:
    explicit FfmpegCount(std::vector<std::string> sources)
        : watcher_([this, sources = std::move(sources)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::size_t now = 0;
                  for (const std::string& source : sources)
                      for (const int pid : processes_with_argument(source))
                          now += converts(pid) ? 1 : 0;
                  most_ = std::max(most_.load(), now);
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    std::size_t most() const { return most_; }

private:
    std::atomic<std::size_t> most_{0};
    std::jthread watcher_;
};

class BatchJob : public InTempDir {
protected:
    void SetUp() override {
        for (const char* folder : {"a", "b", "out", "alone", "runtime"})
            ASSERT_EQ(::mkdir(folder, 0755), 0);
        // The job's private folder goes where the test can see it.
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1), 0);
    }

    std::shared_ptr<ConversionJob> start(std::vector<std::string> sources,
                                         const std::string& folder,
                                         std::shared_ptr<RecordingReport> to) {
        return std::make_shared<ConversionJob>(
            JobParameters{std::move(sources), "", dir / folder, "medium", "none"}, std::move(to));
    }

    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<RecordingReport> report = std::make_shared<RecordingReport>();
};

// Two sources of one name from two folders and a third: the batch's names
// follow its order whichever file finishes first, and each output holds
// what converting its source alone gives. The first file lasts long enough
// (about 1.5 s of ffmpeg's time) for the next one's probes to end while it
// converts, even in a sanitizer's build.
TEST_F(BatchJob, GiveTheFramesNamesAndEndOfOneAfterTheOther) {
    make_clip(dir / "a/clip.mp4", {.width = 640, .height = 360, .seconds = 6.0, .rate = 30});
    make_clip(dir / "b/clip.mp4", {.width = 320, .height = 180, .seconds = 1.0, .rate = 25});
    make_clip(dir / "b/other.mp4", {.width = 480, .height = 270, .seconds = 1.5, .rate = 24});
    const std::vector<std::string> sources{dir / "a/clip.mp4", dir / "b/clip.mp4",
                                           dir / "b/other.mp4"};
    const std::vector<std::string> outputs{dir / "out/clip_DR_compatible.mov",
                                           dir / "out/clip_DR_compatible_1.mov",
                                           dir / "out/other_DR_compatible.mov"};
    std::size_t most = 0;
    {
        const FfmpegCount count(sources);
        const auto job = start(sources, "out", report);
        ASSERT_TRUE(ended_within(*job, 120s));
        ASSERT_EQ(job->outcome(), JobOutcome::succeeded);
        most = count.most();
    }
    if (converts_side_by_side(640, 360, 6.0)) {
        EXPECT_GE(most, 2u) << "the files were converted one after the other";
    }

    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const auto alone_report = std::make_shared<RecordingReport>();
        const auto alone = start({sources[i]}, "alone", alone_report);
        ASSERT_TRUE(ended_within(*alone, 120s));
        const std::string output = alone_report->messages().at(0).output_paths.at(0);
        EXPECT_EQ(frames_of(outputs[i]), frames_of(output));
        std::filesystem::remove(output);
    }
    const std::vector<RecordedMessage> messages = report->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Conversion completed successfully!\n3 files converted.");
    EXPECT_EQ(messages[0].output_paths, outputs);
    EXPECT_EQ(report->statuses(),
              (std::vector<std::string>{"Converting video 1 of 3...", "Converting video 2 of 3...",
                                        "Converting video 3 of 3...", "Conversion successful!"}));
    const std::vector<double> values = report->values();
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "runtime")) << "the private folder stayed";
}

// After several files the working directory's log holds each file's
// messages after a line that names it, in the batch's order; after one file
// it holds that file's messages alone, as ffmpeg wrote them.
TEST_F(BatchJob, TheLogGathersEveryFileUnderItsNameInTheBatchsOrder) {
    make_clip(dir / "a/first.mp4", {.seconds = 1.0});
    make_clip(dir / "a/second.mp4", {.seconds = 0.3});
    const auto job = start({dir / "a/first.mp4", dir / "a/second.mp4"}, "out", report);
    ASSERT_TRUE(ended_within(*job, 120s));
    ASSERT_EQ(job->outcome(), JobOutcome::succeeded);

    const std::string log = read_file("ffmpeg_output.log");
    const std::size_t first = log.find("==> " + dir / "a/first.mp4 <==\n");
    const std::size_t second = log.find("==> " + dir / "a/second.mp4 <==\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    // Each part is that file's ffmpeg run.
    const std::string first_part = log.substr(first, second - first);
    const std::string second_part = log.substr(second);
    EXPECT_NE(first_part.find("Input #0"), std::string::npos);
    EXPECT_NE(first_part.find(dir / "a/first.mp4"), std::string::npos);
    EXPECT_EQ(first_part.find("second_DR_compatible"), std::string::npos);
    EXPECT_NE(second_part.find("second_DR_compatible"), std::string::npos);

    const auto alone = start({dir / "a/first.mp4"}, "alone", std::make_shared<RecordingReport>());
    ASSERT_TRUE(ended_within(*alone, 120s));
    const std::string alone_log = read_file("ffmpeg_output.log");
    EXPECT_EQ(alone_log.find("==> "), std::string::npos) << alone_log;
    EXPECT_NE(alone_log.find("Input #0"), std::string::npos);
}

// A stop while the second of three converts: the first stays whole, nothing
// of the others is left, and the job ends cancelled without a message.
TEST_F(BatchJob, AStopDuringTheSecondFileKeepsOnlyTheFirst) {
    make_clip(dir / "a/first.mp4", {.seconds = 0.3});
    make_long_clip(dir / "a/second.mp4");
    make_long_clip(dir / "a/third.mp4");
    const auto job =
        start({dir / "a/first.mp4", dir / "a/second.mp4", dir / "a/third.mp4"}, "out", report);
    ASSERT_TRUE(eventually([&] {
        return paths::entry_exists("ffmpeg_output.log") &&
               read_file("ffmpeg_output.log").find("==> " + dir / "a/first.mp4 <==") !=
                   std::string::npos &&
               !processes_with_argument(dir / "a/second.mp4").empty();
    }));
    job->request_stop();
    ASSERT_TRUE(ended_within(*job, 30s));

    EXPECT_EQ(job->outcome(), JobOutcome::cancelled);
    EXPECT_EQ(report->ends(), std::vector<JobOutcome>{JobOutcome::cancelled});
    EXPECT_TRUE(report->messages().empty());
    EXPECT_TRUE(running_tools().empty());
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"first_DR_compatible.mov"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "runtime"));
}

// Two files that fit the folder one by one but not both at once: the one
// that would not fit beside the other is refused before its ffmpeg starts,
// with the room text, and the other is converted.
TEST_F(BatchJob, TwoFilesThatDoNotFitTogetherRefuseTheSecondBeforeItsFfmpeg) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    make_clip(dir / "a/first.mp4", {.width = 640, .height = 360, .seconds = 2.0, .rate = 30});
    make_clip(dir / "a/second.mp4", {.width = 640, .height = 360, .seconds = 2.0, .rate = 30});
    const std::uint64_t one =
        *estimated_output_bytes({"dnxhr_sq", 640, 360, 30, 2.0, {{2, 44100, 2}}});
    const std::string small = dir / "small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0,
                ("size=" + std::to_string(one * 3 / 2)).c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const auto job = start({dir / "a/first.mp4", dir / "a/second.mp4"}, "small", report);
    ASSERT_TRUE(ended_within(*job, 120s));
    const std::vector<std::string> written = entries(small);
    ::umount2(small.c_str(), MNT_DETACH);

    EXPECT_EQ(job->outcome(), JobOutcome::failed);
    EXPECT_EQ(written, std::vector<std::string>{"first_DR_compatible.mov"});
    ASSERT_EQ(report->messages().size(), 1u);
    EXPECT_THAT(report->messages()[0].text,
                ::testing::HasSubstr("second.mp4: Not enough space in '" + small +
                                     "': the converted file needs about "));
    EXPECT_EQ(read_file("ffmpeg_output.log").find(dir / "a/second.mp4"), std::string::npos)
        << "ffmpeg ran for the file refused";
}

// The private folder that a killed program left is removed by the next
// batch; one still in use, and folders that only look alike, stay.
TEST_F(BatchJob, RemovesThePrivateFolderAKilledProgramLeft) {
    const auto job_folder = [&](const std::string& name) {
        const std::string folder = dir / ("runtime/" + name);
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        write_file(folder + "/1.log", "frame=1\n");
        write_file(folder + "/in-use", "");
        return folder;
    };
    job_folder("video-converter-Left01");
    const std::string in_use = job_folder("video-converter-InUse1");
    const UniqueFd held(::open((in_use + "/in-use").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    job_folder("video-converter-notajobfolder");
    job_folder("other-program-Left01");
    make_clip(dir / "a/one.mp4");
    make_clip(dir / "a/two.mp4");
    const auto job = start({dir / "a/one.mp4", dir / "a/two.mp4"}, "out", report);
    ASSERT_TRUE(ended_within(*job, 120s));

    EXPECT_EQ(entries(dir / "runtime"),
              (std::vector<std::string>{"other-program-Left01", "video-converter-InUse1",
                                        "video-converter-notajobfolder"}));
}

// While the first file converts, one waiting file is taken out, another is
// moved before the one ahead of it, and a new one is added: the batch
// converts what it then holds, in its new order, and its end counts them.
TEST_F(BatchJob, ConvertsWhatTheUserChangedWhileItRuns) {
    make_long_clip(dir / "a/first.mp4", 4.0);
    for (const char* name : {"b", "c", "d", "e"})
        make_clip(dir / "a/" + std::string(name) + ".mp4", {.seconds = 0.3});
    std::shared_ptr<ConversionJob> job;
    {
        const OnOneCore one_core;
        job = start({dir / "a/first.mp4", dir / "a/b.mp4", dir / "a/c.mp4", dir / "a/d.mp4"}, "out",
                    report);
    }
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> statuses = report->statuses();
        return !statuses.empty() && statuses.back() == "Converting video 1 of 4...";
    }));
    EXPECT_FALSE(job->remove_waiting(0)) << "the file being converted";
    EXPECT_TRUE(job->remove_waiting(2));
    EXPECT_TRUE(job->move_waiting(3, 1));
    EXPECT_EQ(job->add_sources({dir / "a/e.mp4"}), std::vector<FileId>{4});
    ASSERT_TRUE(ended_within(*job, 120s));

    EXPECT_EQ(job->outcome(), JobOutcome::succeeded);
    EXPECT_EQ(entries(dir / "out"),
              (std::vector<std::string>{"b_DR_compatible.mov", "d_DR_compatible.mov",
                                        "e_DR_compatible.mov", "first_DR_compatible.mov"}));
    ASSERT_EQ(report->messages().size(), 1u);
    EXPECT_EQ(report->messages()[0].text, "Conversion completed successfully!\n4 files converted.");
    EXPECT_EQ(report->messages()[0].output_paths,
              (std::vector<std::string>{
                  dir / "out/first_DR_compatible.mov", dir / "out/d_DR_compatible.mov",
                  dir / "out/b_DR_compatible.mov", dir / "out/e_DR_compatible.mov"}));
    const std::vector<std::string> statuses = report->statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Converting video 4 of 4..."),
              statuses.end());
    // The gathered log follows the order in which they were converted.
    const std::string log = read_file("ffmpeg_output.log");
    EXPECT_LT(log.find(dir / "a/d.mp4 <=="), log.find(dir / "a/b.mp4 <=="));
    EXPECT_LT(log.find(dir / "a/b.mp4 <=="), log.find(dir / "a/e.mp4 <=="));
    EXPECT_EQ(log.find(dir / "a/c.mp4"), std::string::npos);
}

// Each file's states, in the order told: waiting, converting (its fraction
// never falling), then converted with its output or failed with what the
// end message says of it.
TEST_F(BatchJob, TellsEachFilesStatesThroughTheBatch) {
    std::vector<std::string> sources;
    for (const char* name : {"one", "two", "three", "four", "five"})
        sources.push_back(dir / "a/" + std::string(name) + ".mp4");
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (i == 2)
            write_file(sources[i], "not a video\n");
        else
            make_clip(sources[i], {.seconds = 0.5});
    const auto job = start(sources, "out", report);
    ASSERT_TRUE(ended_within(*job, 120s));
    ASSERT_EQ(job->outcome(), JobOutcome::failed);

    using Phase = FileState::Phase;
    const std::string message = report->messages().at(0).text;
    for (std::size_t file = 0; file < sources.size(); ++file) {
        SCOPED_TRACE(sources[file]);
        std::vector<FileState> states;
        for (const auto& [id, state] : report->file_states())
            if (id == file)
                states.push_back(state);
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states.front().phase, Phase::waiting);
        const FileState& last = states.back();
        double fraction = 0;
        bool converting = false;
        for (std::size_t i = 0; i + 1 < states.size(); ++i) {
            if (states[i].phase != Phase::converting) {
                EXPECT_FALSE(converting) << "waiting again after converting";
                continue;
            }
            converting = true;
            EXPECT_GE(states[i].fraction, fraction);
            fraction = states[i].fraction;
        }
        EXPECT_TRUE(converting);
        if (file == 2) {
            EXPECT_EQ(last.phase, Phase::failed);
            EXPECT_THAT(message, ::testing::HasSubstr("three.mp4: " + last.failure_text + "\n" +
                                                      last.explanation));
        } else {
            EXPECT_EQ(last.phase, Phase::converted);
            EXPECT_EQ(last.output_path,
                      dir / ("out/" + std::filesystem::path(sources[file]).stem().string() +
                             "_DR_compatible.mov"));
            EXPECT_EQ(last.output_bytes, std::filesystem::file_size(last.output_path));
            EXPECT_NEAR(last.duration.value_or(0), 0.5, 0.1);
        }
    }
}

} // namespace
