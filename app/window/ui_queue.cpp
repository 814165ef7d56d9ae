#include "window/ui_queue.h"

#include <QMetaObject>
#include <QObject>

void UiQueue::post(std::function<void()> step) {
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    QMetaObject::invokeMethod(
        &context_, [this] { run_next(); }, Qt::QueuedConnection);
}

// One step per queued call, as if each step were a queued call of its own:
// a step that opens a dialog lets the steps queued after it run in the
// dialog's event loop, as Qt's own queued calls would.
void UiQueue::run_next() {
    std::function<void()> step;
    {
        std::lock_guard lock(mutex_);
        if (steps_.empty())
            return;
        step = std::move(steps_.front());
        steps_.pop_front();
    }
    step();
}
