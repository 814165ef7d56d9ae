#include "engine/source_probes.h"
#include "platform/diagnostics.h"
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {
using namespace testing_support;

// An ffprobe that knows which of the three probes it is, fails with its
// own words and ends the later the earlier its lines come one after the
// other: the duration probe last, the audio probe first.
class SourceProbing : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        ASSERT_EQ(::mkdir("bin", 0755), 0);
        write_script(dir / "bin/ffprobe",
                     "case \"$*\" in *format=duration*) kind=duration ;; *v:0*) kind=video ;; "
                     "*) kind=audio ;; esac\n"
                     "case $kind in duration) sleep 0.6 ;; video) sleep 0.3 ;; esac\n"
                     "echo \"$kind failed\" >&2\n"
                     "exit 1\n");
        path_.emplace(dir / "bin");
    }

    std::optional<PathPrepend> path_;
};

// As a batch runs them: the next source is probed on a thread of its own
// while the current one's conversion prints, and while that thread prints
// into lines of its own that are still held. The probes' lines come
// straight out when let out, in the order of one probe after the other.
TEST_F(SourceProbing, LinesComeOutInOrderAndStraightOutWhileAnotherConversionPrints) {
    CapturedStreams io;
    std::atomic<bool> probing = true;
    std::jthread conversion([&] {
        for (int frame = 0; probing || frame < 3; ++frame) {
            diag::err("ffmpeg frame " + std::to_string(frame));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    SourceProbes probes;
    std::thread([&] {
        diag::HeldLines earlier;
        const diag::LinesInto into(earlier);
        diag::err("held before the probes");
        probes = probe_source("clip.mp4");
        probes.release_lines();
        diag::err("held after the probes");
    }).join();
    probing = false;
    conversion.join();
    io.stop();

    EXPECT_EQ(io.out(), "Analyzing input file: clip.mp4\n");
    std::vector<std::string> lines = lines_of(io.err());
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("ffmpeg frame"); });
    std::erase(lines, "");
    ASSERT_EQ(lines.size(), 7u) << io.err();
    EXPECT_TRUE(lines[0].starts_with("Error getting video duration: ")) << io.err();
    EXPECT_TRUE(lines[1].starts_with("Error running ffprobe: ")) << io.err();
    EXPECT_EQ(lines[2], "ffprobe Stderr: video failed");
    EXPECT_TRUE(lines[3].starts_with("Error running ffprobe: ")) << io.err();
    EXPECT_EQ(lines[4], "Stderr: audio failed");
    // The holder that the probing thread printed into kept its own lines
    // only, and still held them when the probes' lines came out.
    EXPECT_EQ(lines[5], "held before the probes");
    EXPECT_EQ(lines[6], "held after the probes");

    EXPECT_FALSE(probes.video || probes.audio || probes.duration);
    EXPECT_EQ(probes.video_failure.lines, "video failed");
    EXPECT_FALSE(probes.error);
    EXPECT_FALSE(probes.stopped);
}

} // namespace
