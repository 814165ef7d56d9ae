#pragma once
// The files of a batch in the order they are to be converted, which the
// user may change while the batch runs: files added at the end, and files
// still waiting removed or moved. The batch takes the first waiting file
// when it can start one. Any thread may call every member.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A file of a batch, numbered from 0 in the order first given; added files
// take the next numbers. A number is never given twice in one batch.
using FileId = std::size_t;

struct QueuedFile {
    FileId id;
    std::string source;
    bool operator==(const QueuedFile&) const = default;
};

class BatchQueue {
public:
    explicit BatchQueue(const std::vector<std::string>& sources);

    // Adds `sources` at the end, waiting; their numbers. Nothing once the
    // batch has closed (it ended or was stopped).
    std::vector<FileId> add(const std::vector<std::string>& sources);
    // Takes waiting `file` out of the batch; false when it is not waiting
    // (being converted, done, or not in the batch).
    bool remove(FileId file);
    // Puts waiting `file` just before waiting `before`, or after every
    // waiting file without one; false unless both are waiting.
    bool move(FileId file, std::optional<FileId> before);

    // The first file still waiting.
    std::optional<QueuedFile> next_waiting() const;
    // Marks waiting `file` as taken by the batch; false when it no longer
    // waits (removed meanwhile).
    bool take(FileId file);
    // Takes no further change: the batch has ended or was stopped.
    void close();

    // Every file of the batch in its order: those taken, in the order
    // taken, then those waiting.
    std::vector<QueuedFile> files() const;
    std::size_t size() const;
    // The files still waiting.
    std::size_t waiting() const;
    // Told after each change made by add, remove or move, on the thread
    // that made it, without the queue's lock held (so it may call the
    // queue); an empty function tells no one. Once this returns, the
    // function set before is no longer running nor called.
    void on_change(std::function<void()> changed);

private:
    void changed();

    mutable std::mutex mutex_;
    std::vector<QueuedFile> taken_;
    std::vector<QueuedFile> waiting_;
    FileId next_id_ = 0;
    bool closed_ = false;
    // Apart from `mutex_`: the function is called under it.
    std::mutex tell_mutex_;
    std::function<void()> on_change_;
};
