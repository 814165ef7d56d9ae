// No success that isn't one: a source whose copy did not finish converts
// with ffmpeg's exit status 0 into a shorter file, which the window reports
// as the failure it is; a file that cannot fit where it is to go is refused
// before ffmpeg starts. The real ffmpeg and ffprobe, from the window.

#include "engine/config.h"
#include "job_fixture.h"
#include "platform/child_process.h"
#include "platform/path_rules.h"

#include <cerrno>
#include <cstring>
#include <regex>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace job_testing;

// A 10 s clip whose copy stopped halfway.
struct CutCase {
    std::string name;
    std::string file;
    std::vector<std::string> options; // how the whole clip was written
    std::string log_shows;            // what ffmpeg's log says of it, if anything
    friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutSource : public Job, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutSource, IsAFailureThatKeepsThePartThatCouldBeRead) {
    const CutCase& c = GetParam();
    const std::string source = dir / ("src/" + c.file);
    std::vector<std::string> make{
        "-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=10",
        "-f",   "lavfi",   "-i",       "sine=frequency=440:duration=10",
        "-c:v", "libx264", "-pix_fmt", "yuv420p",
        "-c:a", "aac"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.push_back(source);
    run_ffmpeg(make);
    const std::string whole = read_file(source);
    write_file(source, whole.substr(0, whole.size() / 2));

    choose(source, dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    const std::string output =
        dir / ("out/" + c.file.substr(0, c.file.find('.')) + "_DR_compatible.mov");
    const std::string failure = "The source ended early: 0:0[45] of 0:10 were converted\\.";
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(std::regex_match(statuses.back(), std::regex("Error: " + failure)))
        << statuses.back();
    ASSERT_EQ(seen.size(), 1u) << "one dialog, and only one";
    EXPECT_EQ(seen[0].call.kind, Kind::error);
    EXPECT_EQ(str(seen[0].call.title), "Error");
    const std::string message = str(seen[0].call.message);
    const std::string opening = "An error occurred: " + statuses.back().substr(7) + "\n\n";
    EXPECT_THAT(message, StartsWith(opening + "Last 10 lines of log:\n"));
    EXPECT_THAT(message, HasSubstr(c.log_shows));
    EXPECT_THAT(message,
                ::testing::EndsWith("\nThe part that could be read is in " + output + "."));
    EXPECT_EQ(gui.progress->value(), 0.0);
    EXPECT_TRUE(gui.convert_button->isEnabled());

    // The shorter file stays: it is what could be read.
    EXPECT_EQ(entries_of(dir / "out"), std::set<std::string>{output.substr(output.rfind('/') + 1)});
    const double kept = std::stod(probe(output)["format"]["duration"].get<std::string>());
    EXPECT_GT(kept, 3.0);
    EXPECT_LT(kept, 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    HalfCopied, CutSource,
    ::testing::Values(
        // With its index in front, as phones and cameras often write it.
        CutCase{"mp4_index_in_front", "phone.mp4", {"-movflags", "+faststart"}, "partial file"},
        // Matroska needs no index; ffmpeg 5.1 says nothing of the cut at
        // all, so the log's own tail is shown.
        CutCase{"mkv", "camera.mkv", {}, ""}),
    [](const auto& p) { return p.param.name; });

// Folders that cannot take the output, checked before ffmpeg starts: the
// output's name is not left reserved, and the ffmpeg log of the last run
// stays as it was.

// A file system at `path` for the object's lifetime; needs root.
class Mounted {
public:
    Mounted(std::string path, const std::function<int()>& mount) : path_(std::move(path)) {
        if (mount() == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~Mounted() {
        if (mounted_)
            unmount();
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::function<void()> unmount = [this] { ::umount2(path_.c_str(), MNT_DETACH); };

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

class Room : public Job {
protected:
    void SetUp() override {
        Job::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tests mount the folders they need, which needs root";
        write_file(config::FFMPEG_LOG_FILE_PATH, "the log of an earlier run\n");
    }

    // Converts `source` into `folder` at `quality` and expects the refusal
    // that `refusal` matches, before ffmpeg started.
    void expect_refused(const std::string& source, const std::string& folder,
                        const QString& quality, const std::string& refusal) {
        choose(source, folder);
        gui.quality_var->set(quality);
        gui.convert_button->click();
        ASSERT_TRUE(finish());
        ASSERT_FALSE(statuses.empty());
        EXPECT_TRUE(std::regex_match(statuses.back(), std::regex("Error: " + refusal)))
            << statuses.back();
        const std::string text = statuses.back().substr(std::string("Error: ").size());
        EXPECT_EQ(statuses, (std::vector<std::string>{"Starting...", "Converting video...",
                                                      "Error: " + text}));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].call.kind, Kind::error);
        EXPECT_EQ(str(seen[0].call.title), "Error");
        EXPECT_EQ(str(seen[0].call.message),
                  "An error occurred: " + text + "\n\nCould not find log file.");
        EXPECT_EQ(entries_of(folder), std::set<std::string>{});
        EXPECT_EQ(read_file(config::FFMPEG_LOG_FILE_PATH), "the log of an earlier run\n");
        EXPECT_TRUE(running_tools().empty());
    }
};

TEST_F(Room, TooLittleFreeSpaceIsRefusedBeforeFfmpegStarts) {
    const std::string out = dir / "out";
    Mounted small(out, [&] { return ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64m"); });
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
    const std::string source = dir / "src/clip.mp4";
    make_clip(source, {.width = 1920, .height = 1080, .seconds = 10.0, .rate = 10});
    // 100 frames of HQ 1080p are 917504 bytes each, and the sound; 64 MiB
    // are free.
    expect_refused(source, out, QStringLiteral("high"),
                   "Not enough space in '" + out +
                       "': the converted file needs about 92\\.[0-9] MB and 67\\.1 MB are "
                       "free\\.");
}

// FAT through FUSE, as this machine's kernel has no vfat: a sparse 8 GB
// FAT32 image with room enough, so only FAT's largest file refuses.
TEST_F(Room, AFileOverFourGigabytesIsRefusedOnFat32) {
    const std::string mkfs = find_program("mkfs.vfat");
    const std::string fusefat = find_program("fusefat");
    if (mkfs.empty() || fusefat.empty())
        GTEST_SKIP() << "needs dosfstools and fusefat";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here: " << std::strerror(errno);
    const std::string image = dir / "stick.img";
    write_file(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 8LL * 1000 * 1000 * 1000), 0);
    proc::run_captured({mkfs, "-F", "32", image});
    const std::string stick = dir / "stick";
    ASSERT_EQ(::mkdir(stick.c_str(), 0755), 0);
    Mounted fat(stick, [&] {
        try {
            proc::run_captured({fusefat, "-o", "rw+", image, stick});
            return 0;
        } catch (const std::exception&) {
            errno = ENODEV;
            return -1;
        }
    });
    if (!fat.mounted())
        GTEST_SKIP() << "fusefat could not mount the image";
    fat.unmount = [&] { proc::run_captured({find_program("fusermount"), "-u", stick}); };

    // A black 1080p picture of 200 s: a second of it, repeated without
    // encoding again. At "archive" that is over 4 GiB.
    const std::string second = dir / "second.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "color=black:size=1920x1080:rate=25:duration=1", "-f", "lavfi",
                "-i", "anullsrc=r=48000:cl=stereo", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "-c:a", "aac", second});
    const std::string source = dir / "src/black.mp4";
    run_ffmpeg({"-stream_loop", "199", "-i", second, "-c", "copy", source});
    expect_refused(source, stick, QStringLiteral("archive"),
                   "'" + stick +
                       "' is on a FAT32 file system, which holds no file over 4 GB; the "
                       "converted file needs about 4\\.[0-9] GB\\.");
}

} // namespace
