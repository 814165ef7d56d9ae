#pragma once
// Plain diagnostic lines on standard output and standard error: no time
// stamp, no level. Each message is written whole, with its line end, and
// flushed, so lines from different threads do not interleave.
//
// Work that runs side by side can still print in the order it would have
// printed one step after the other: a thread's lines can be held back
// (HeldLines, LinesInto) and let through later, in their order.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace diag {

void out(std::string_view message);
void err(std::string_view message);

// Lines held back until release(). Lines released go where the lines of the
// thread that made this object went when it was made: straight out, or into
// the HeldLines that thread was printing into then. Made with a
// `destination`, they go into that one instead, or straight out when it is
// null, whatever the making thread prints into.
class HeldLines {
public:
    HeldLines();
    explicit HeldLines(HeldLines* destination);
    // Releases what is still held.
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // Prints what was held, in order, and lets later lines straight
    // through. Any thread may call it.
    void release();
    // Drops what was held, and what comes later: lines of work whose
    // result nobody uses.
    void discard();

    void write(std::FILE* stream, std::string_view message);

private:
    enum class State { holding, released, discarded };

    HeldLines* const destination_;
    std::mutex mutex_;
    State state_ = State::holding;
    std::vector<std::pair<std::FILE*, std::string>> lines_;
};

// While it lives, the lines that this thread prints go into `held`.
class LinesInto {
public:
    explicit LinesInto(HeldLines& held);
    ~LinesInto();
    LinesInto(const LinesInto&) = delete;
    LinesInto& operator=(const LinesInto&) = delete;

private:
    HeldLines* const previous_;
};

} // namespace diag
