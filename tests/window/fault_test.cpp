// Faults around a conversion started from the window: folders that cannot
// take the output, a working folder that cannot take the log, a source that
// goes away, tools that die or hang. Each time the user is told the truth,
// and nothing that was there before is lost.

#include "job_fixture.h"
#include "platform/path_rules.h"
#include "platform/unique_fd.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace job_testing;

const std::string conversion_failed = "Conversion failed. Check logs for details.";

// A small tmpfs at `path` for the object's lifetime; needs root. The
// mount is detached on the way out, so nothing that still holds a file
// there can keep it busy.
class ScratchMount {
public:
    ScratchMount(const std::string& path, const std::string& options) : path_(path) {
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~ScratchMount() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool make_read_only() {
        return ::mount("tmpfs", path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Makes `folder` refuse new files: a read-only mount for root, whom
// permissions do not stop, and the permission bits for everyone else.
// `prepare` fills the folder first. Returns why it could not, if so.
class ReadOnlyFolder {
public:
    std::optional<std::string> make(const std::string& folder,
                                    const std::function<void()>& prepare) {
        if (::geteuid() == 0) {
            mount_.emplace(folder, "size=1m,mode=0755");
            if (!mount_->mounted())
                return "cannot mount a tmpfs here: " + mount_->error();
            prepare();
            if (!mount_->make_read_only())
                return std::string("cannot remount read-only: ") + std::strerror(errno);
            return std::nullopt;
        }
        prepare();
        if (::chmod(folder.c_str(), 0555) != 0)
            return std::string("chmod: ") + std::strerror(errno);
        chmodded_ = folder;
        return std::nullopt;
    }
    ~ReadOnlyFolder() {
        if (!chmodded_.empty())
            ::chmod(chmodded_.c_str(), 0755);
    }

private:
    std::optional<ScratchMount> mount_;
    std::string chmodded_;
};

class Fault : public Job {
protected:
    // The job ended in the failure path: status, one error dialog with the
    // log's tail, bar at 0, buttons back.
    void expect_conversion_failure(const std::string& in_the_tail) {
        EXPECT_EQ(statuses.back(), "Error: " + conversion_failed);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].call.kind, Kind::error);
        EXPECT_EQ(str(seen[0].call.title), "Error");
        const std::string message = str(seen[0].call.message);
        EXPECT_THAT(message, StartsWith("An error occurred: " + conversion_failed + "\n\n"));
        EXPECT_THAT(message, HasSubstr(in_the_tail));
        EXPECT_EQ(gui.progress->value(), 0.0);
        EXPECT_TRUE(gui.convert_button->isEnabled());
        EXPECT_FALSE(gui.cancel_button->isEnabled());
    }

    void expect_success() {
        EXPECT_EQ(statuses.back(), "Conversion successful!");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].call.kind, Kind::info);
        EXPECT_EQ(str(seen[0].call.title), "Success");
        EXPECT_EQ(gui.progress->value(), 1.0);
    }

    // Until ffmpeg is converting: the bar has moved.
    bool wait_for_ffmpeg_progress() {
        return run_until([this] { return gui.progress->value() > 0; }, 60s);
    }
};

// An output folder that cannot take the output.

// Writes `path` until its file system has no room left.
void fill_up(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << std::strerror(errno);
    const std::string block(1 << 20, '\0');
    while (::write(fd.get(), block.data(), block.size()) > 0) {
    }
    // The last few bytes that a whole block did not fit.
    while (::write(fd.get(), block.data(), 1) > 0) {
    }
}

struct FolderCase {
    std::string name;
    enum class Kind { full, read_only, removed } kind;
    std::string in_the_tail; // ffmpeg's own reason, as its log gives it
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class OutputFolderFault : public Fault, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(OutputFolderFault, FailsWithFfmpegsReasonAndKeepsWhatWasThere) {
    const FolderCase& c = GetParam();
    const std::string source = dir / "src/clip.mp4";
    // A folder too small for the output from the start is refused before
    // ffmpeg starts; this one fills up while ffmpeg writes, which takes a
    // conversion that lasts a few seconds.
    if (c.kind == FolderCase::Kind::full)
        make_long_clip(source, 30.0);
    else
        make_clip(source, {.width = 320, .height = 240, .seconds = 2.0, .rate = 25});
    const std::string source_bytes = read_file(source);
    const std::string out = dir / "out";
    const std::string earlier = out + "/earlier.mov";
    const std::string earlier_bytes = "an earlier conversion\n";

    std::optional<ScratchMount> small;
    ReadOnlyFolder read_only;
    switch (c.kind) {
    case FolderCase::Kind::full:
        if (::geteuid() != 0) {
            GTEST_SKIP() << "filling a folder needs a small tmpfs, which only root can mount";
        }
        small.emplace(out, "size=400m,mode=0755");
        if (!small->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << small->error();
        }
        write_file(earlier, earlier_bytes);
        break;
    case FolderCase::Kind::read_only:
        if (auto why = read_only.make(out, [&] { write_file(earlier, earlier_bytes); })) {
            GTEST_SKIP() << *why;
        }
        break;
    case FolderCase::Kind::removed:
        break;
    }
    choose(source, out);
    if (c.kind == FolderCase::Kind::removed) {
        ASSERT_EQ(::rmdir(out.c_str()), 0);
    }

    gui.convert_button->click();
    if (c.kind == FolderCase::Kind::full) {
        ASSERT_TRUE(wait_for_ffmpeg_progress());
        fill_up(out + "/filler");
    }
    ASSERT_TRUE(finish());
    if (c.kind == FolderCase::Kind::full) {
        ASSERT_EQ(std::remove((out + "/filler").c_str()), 0);
    }

    expect_conversion_failure(c.in_the_tail);
    EXPECT_EQ(read_file(source), source_bytes);
    if (c.kind == FolderCase::Kind::removed) {
        EXPECT_FALSE(paths::entry_exists(out));
    } else {
        // What ffmpeg had begun went with the failure; the earlier file stays.
        EXPECT_EQ(entries_of(out), std::set<std::string>{"earlier.mov"});
        EXPECT_EQ(read_file(earlier), earlier_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OutputFolderFault,
    ::testing::Values(FolderCase{"full", FolderCase::Kind::full, "No space left on device"},
                      FolderCase{"read_only", FolderCase::Kind::read_only,
                                 ::geteuid() == 0 ? "Read-only file system" : "Permission denied"},
                      FolderCase{"removed_after_it_was_chosen", FolderCase::Kind::removed,
                                 "No such file or directory"}),
    [](const auto& p) { return p.param.name; });

// The working folder, where the log and the progress file go.

class WorkingFolderFault : public Fault {
protected:
    void TearDown() override {
        Fault::TearDown();
        // Back to the test's own folder before it goes.
        EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    }
};

TEST_F(WorkingFolderFault, ALogThatCannotBeCreatedFailsTheConversionWithoutACrash) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    const std::string source_bytes = read_file(source);
    const std::string work = dir / "work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ReadOnlyFolder read_only;
    if (auto why = read_only.make(work, [] {})) {
        GTEST_SKIP() << *why;
    }
    ASSERT_EQ(::chdir(work.c_str()), 0);

    choose(source, dir / "out");
    CapturedStreams io;
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    io.stop();

    EXPECT_THAT(io.err(), HasSubstr("An unexpected error occurred: Cannot open "
                                    "'ffmpeg_output.log': "));
    // No log was ever written: the dialog gives the reason instead.
    expect_conversion_failure("Last 10 lines of log:\nAn unexpected error occurred: Cannot open "
                              "'ffmpeg_output.log': ");
    EXPECT_TRUE(entries_of(dir / "out").empty());
    EXPECT_EQ(read_file(source), source_bytes);
}

TEST_F(Fault, AFolderInPlaceOfTheProgressFileStopsTheMonitorButTheJobEnds) {
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    ASSERT_EQ(::mkdir("ffmpeg_progress.log", 0755), 0);
    choose(source, dir / "out");
    CapturedStreams io;
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    io.stop();

    EXPECT_THAT(io.err(), HasSubstr("Cannot read 'ffmpeg_progress.log': Is a directory\n"));
    // ffmpeg itself refuses to start without its progress file, and says why.
    expect_conversion_failure("\"ffmpeg_progress.log\": Is a directory");
}

// The source changes hands while ffmpeg reads it: ffmpeg keeps the file it
// opened, so the conversion completes from what the user chose.

struct SourceCase {
    std::string name;
    bool replace; // else delete
    friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

class SourceGoesAway : public Fault, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceGoesAway, DuringTheConversionTheOutputIsStillWhole) {
    const std::string source = dir / "src/clip.mp4";
    make_long_clip(source, 8.0);
    const std::string other = dir / "other.mp4";
    make_clip(other);
    const std::string other_bytes = read_file(other);
    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(wait_for_ffmpeg_progress());
    if (GetParam().replace) {
        ASSERT_EQ(::rename(other.c_str(), source.c_str()), 0);
    } else {
        ASSERT_EQ(::unlink(source.c_str()), 0);
    }
    ASSERT_TRUE(finish());

    expect_success();
    const nlohmann::json info = probe(dir / "out/clip_DR_compatible.mov");
    ASSERT_FALSE(info["streams"].empty());
    EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd");
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 8.0, 0.2);
    if (GetParam().replace) {
        EXPECT_EQ(read_file(source), other_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceGoesAway,
                         ::testing::Values(SourceCase{"replaced", true},
                                           SourceCase{"deleted", false}),
                         [](const auto& p) { return p.param.name; });

// Tools that die or hang.

TEST_F(Fault, FfmpegKilledFromOutsideIsAFailureThatNamesTheSignal) {
    const std::string source = dir / "src/clip.mp4";
    make_long_clip(source, 8.0);
    const std::string source_bytes = read_file(source);
    choose(source, dir / "out");
    CapturedStreams io;
    gui.convert_button->click();
    ASSERT_TRUE(wait_for_ffmpeg_progress());
    const std::vector<int> tools = running_tools();
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_EQ(::kill(tools[0], SIGKILL), 0);
    ASSERT_TRUE(finish());
    io.stop();

    EXPECT_THAT(io.err(), HasSubstr("Error during FFmpeg conversion: Command '"));
    EXPECT_THAT(io.err(), HasSubstr("' was terminated by signal SIGKILL (9).\n"));
    expect_conversion_failure("Last 10 lines of log:\n");
    EXPECT_TRUE(entries_of(dir / "out").empty());
    EXPECT_EQ(read_file(source), source_bytes);
}

TEST_F(Cancel, StopsAnFfprobeThatNeverExits) {
    // An ffprobe that ignores SIGTERM and never answers, as one stuck on
    // an unreachable file would.
    ASSERT_EQ(::mkdir("bin", 0755), 0);
    write_script(dir / "bin/ffprobe", "trap '' TERM\nwhile :; do sleep 0.2; done\n");
    PathPrepend fake(dir / "bin");
    const std::string source = dir / "src/clip.mp4";
    make_clip(source);
    const std::string source_bytes = read_file(source);
    choose(source, dir / "out");
    gui.convert_button->click();
    // The duration probe is the first to hang.
    ASSERT_TRUE(run_until(
        [this] {
            return !running_tools().empty() && gui.status_var->get() == "Converting video...";
        },
        10s));

    cancel_and_finish();
    expect_cancelled();
    EXPECT_TRUE(entries_of(dir / "out").empty());
    EXPECT_EQ(read_file(source), source_bytes);
}

} // namespace
