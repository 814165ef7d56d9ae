/*
 * Holds a batch's files in two lists, those waiting and those taken, and take() moves a file from
 * one to the other. Edits are made under mutex_, which is released before changed() calls the
 * listener, so that the listener can read the queue. Another thread may edit between
 * next_waiting() and take(), so the caller must heed what take() returns.
 */
#include "job/batch_queue.h"

#include <algorithm>

namespace {

std::vector<QueuedFile>::iterator find(std::vector<QueuedFile>& files, FileId id) {
    return std::find_if(files.begin(), files.end(),
                        [id](const QueuedFile& file) { return file.id == id; });
}

} // namespace

BatchQueue::BatchQueue(const std::vector<std::string>& sources) {
    for (const std::string& source : sources)
        waiting_.push_back({next_id_++, source});
}

std::vector<FileId> BatchQueue::add(const std::vector<std::string>& sources) {
    std::vector<FileId> added;
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return {};
        for (const std::string& source : sources) {
            waiting_.push_back({next_id_, source});
            added.push_back(next_id_++);
        }
    }
    // An empty `sources` changes nothing, so no one is told.
    if (!added.empty())
        changed();
    return added;
}

bool BatchQueue::remove(FileId file) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = find(waiting_, file);
        if (closed_ || found == waiting_.end())
            return false;
        waiting_.erase(found);
    }
    changed();
    return true;
}

bool BatchQueue::move(FileId file, std::optional<FileId> before) {
    {
        const std::lock_guard lock(mutex_);
        auto found = find(waiting_, file);
        // A file cannot go before itself: once erased below, it would no longer be found as the
        // target.
        if (closed_ || found == waiting_.end() || before == file ||
            (before && find(waiting_, *before) == waiting_.end()))
            return false;
        const QueuedFile moved = *found;
        waiting_.erase(found);
        // The target is looked up again because erase() made the earlier iterators invalid. From
        // 0, 1, 2, moving 2 before 0 gives 2, 0, 1.
        waiting_.insert(before ? find(waiting_, *before) : waiting_.end(), moved);
    }
    changed();
    return true;
}

std::optional<QueuedFile> BatchQueue::next_waiting() const {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.front();
}

bool BatchQueue::take(FileId file) {
    const std::lock_guard lock(mutex_);
    const auto found = find(waiting_, file);
    // closed_ is not asked here: a closed queue refuses edits, but its waiting files can still be
    // taken.
    if (found == waiting_.end())
        return false;
    taken_.push_back(*found);
    waiting_.erase(found);
    return true;
}

void BatchQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

std::vector<QueuedFile> BatchQueue::files() const {
    const std::lock_guard lock(mutex_);
    std::vector<QueuedFile> all = taken_;
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    return all;
}

std::size_t BatchQueue::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t BatchQueue::size() const {
    const std::lock_guard lock(mutex_);
    return taken_.size() + waiting_.size();
}

void BatchQueue::on_change(std::function<void()> changed) {
    // Waits for a call in progress to return, so the caller must not hold a lock which the
    // function set before needs.
    const std::lock_guard lock(tell_mutex_);
    on_change_ = std::move(changed);
}

// The function runs under tell_mutex_, so it must not itself edit the queue or call on_change():
// that would lock the same mutex twice.
void BatchQueue::changed() {
    const std::lock_guard lock(tell_mutex_);
    if (on_change_)
        on_change_();
}
