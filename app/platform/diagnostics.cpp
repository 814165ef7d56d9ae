/*
 * Routes each line through a per-thread pointer: null writes straight to the stream, anything else
 * hands the line to a HeldLines, which keeps, forwards or drops it by its state. LinesInto swaps
 * that pointer while it lives. A holder forwards to the destination fixed at its making, so
 * holders can nest, and a destination must outlive the holders that release into it.
 */
#include "platform/diagnostics.h"

namespace diag {
namespace {

// Where this thread's lines go: straight out when null.
thread_local HeldLines* lines_of_this_thread = nullptr;

void write_line(std::FILE* stream, std::string_view message) {
    ::flockfile(stream);
    std::fwrite(message.data(), 1, message.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    ::funlockfile(stream);
}

void write_to(HeldLines* destination, std::FILE* stream, std::string_view message) {
    if (destination != nullptr)
        destination->write(stream, message);
    else
        write_line(stream, message);
}

} // namespace

void out(std::string_view message) {
    write_to(lines_of_this_thread, stdout, message);
}
void err(std::string_view message) {
    write_to(lines_of_this_thread, stderr, message);
}

HeldLines::HeldLines() : destination_(lines_of_this_thread) {}

HeldLines::HeldLines(HeldLines* destination) : destination_(destination) {}

HeldLines::~HeldLines() {
    release();
}

void HeldLines::write(std::FILE* stream, std::string_view message) {
    std::lock_guard lock(mutex_);
    switch (state_) {
    case State::holding:
        lines_.emplace_back(stream, message);
        break;
    case State::released:
        write_to(destination_, stream, message);
        break;
    case State::discarded:
        break;
    }
}

void HeldLines::release() {
    std::lock_guard lock(mutex_);
    if (state_ != State::holding)
        return;
    // The mutex stays held while these go out, so a line written meanwhile by another thread waits
    // and cannot overtake them.
    for (const auto& [stream, message] : lines_)
        write_to(destination_, stream, message);
    lines_.clear();
    state_ = State::released;
}

// This is final: a later release(), the destructor's included, finds the state changed and prints
// nothing.
void HeldLines::discard() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    state_ = State::discarded;
}

LinesInto::LinesInto(HeldLines& held) : previous_(lines_of_this_thread) {
    lines_of_this_thread = &held;
}

LinesInto::~LinesInto() {
    lines_of_this_thread = previous_;
}

} // namespace diag
