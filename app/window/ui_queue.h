#pragma once
// Work handed to the UI thread from other threads, carried out there one
// step per queued call, in the order handed over.
//
// The steps themselves travel through a mutex of the program's own, not
// inside Qt's queued call, which carries only a pointer: what a step holds
// (texts made on a job's thread, say) then changes hands where
// ThreadSanitizer can see it, since Debian's Qt is not built for it.

#include <deque>
#include <functional>
#include <mutex>

class QObject;

class UiQueue {
public:
    // Steps run in calls queued to `context`'s thread; `context` must
    // outlive the queue, and Qt drops the calls still queued when it goes.
    explicit UiQueue(QObject& context) : context_(context) {}
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // Any thread.
    void post(std::function<void()> step);

private:
    void run_next();

    QObject& context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> steps_;
};
