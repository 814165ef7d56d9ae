#include "platform/diagnostics.h"
#include "support/test_support.h"

#include <thread>

namespace {

using testing_support::CapturedStreams;

TEST(HeldLines, HoldAThreadsLinesUntilReleasedAndKeepTheirOrder) {
    CapturedStreams io;
    diag::err("first");
    {
        diag::HeldLines later;
        std::thread([&later] {
            const diag::LinesInto into(later);
            diag::err("third");
            diag::out("on standard output");
        }).join();
        diag::err("second");
        later.release();
        // Released: later lines of that thread would pass straight through.
        later.write(stderr, "fourth");
    }
    io.stop();
    EXPECT_EQ(io.err(), "first\nsecond\nthird\nfourth\n");
    EXPECT_EQ(io.out(), "on standard output\n");
}

TEST(HeldLines, ReleaseIntoTheLinesTheirMakerWasPrintingInto) {
    CapturedStreams io;
    {
        diag::HeldLines outer;
        const diag::LinesInto into_outer(outer);
        diag::HeldLines inner; // made while this thread prints into `outer`
        inner.write(stderr, "inner");
        diag::err("outer");
        // Into `outer`, after what it holds already, not straight out.
        inner.release();
        outer.release();
    }
    io.stop();
    EXPECT_EQ(io.err(), "outer\ninner\n");
}

TEST(HeldLines, DiscardedLinesNeverShow) {
    CapturedStreams io;
    {
        diag::HeldLines unused;
        unused.write(stderr, "from work nobody uses");
        unused.discard();
        unused.write(stderr, "nor later");
    }
    io.stop();
    EXPECT_EQ(io.err(), "");
}

} // namespace
