#pragma once
// Putting a finished output at its name: its data on the disk first, then
// the name, which never replaces a file.
//
// A conversion's output takes its final name only after ffmpeg exited with
// status 0 and the file was found whole, and only once its data and then
// the folder's entry are on the disk: a program killed or a power cut at
// any moment leaves either the whole file under the final name or nothing
// there (the part file, part_file.h, goes at the next conversion into the
// folder).
//
// The name is taken without replacing anything: renameat2 with
// RENAME_NOREPLACE; where the file system lacks it (FAT through FUSE), a
// hard link and the part name's removal; where it lacks links too, an empty
// file created exclusively at the name, which the part file then replaces
// once it is checked to be still that file. A name that another program
// took meanwhile passes the claim on to the next free name.

#include "engine/output_naming.h"
#include "engine/part_file.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

// What to tell while the data goes to the disk: `tell` is called once, on
// the calling thread, when that has taken longer than `after` (a large file
// on a slow disk, a USB stick), and never for a flush that is quick.
struct FinishingNotice {
    std::function<void()> tell;
    std::chrono::milliseconds after{300};
};

// How a flush, or the whole putting in place, ended.
struct FinishEnd {
    enum class Ending { done, stopped, failed };
    Ending ending = Ending::done;
    // After `failed`: the reason in the platform's words.
    std::string failure;
};

// How much of the file is handed to the disk at once while a flush waits:
// a stop is seen between two such pieces.
inline constexpr std::size_t flush_piece = 8 * 1024 * 1024;

// Puts the data of the file open as `fd` on the disk, piece by piece
// (sync_file_range), so that `stop` can cut it short, then with fsync.
FinishEnd flush_to_disk(int fd, const std::stop_token& stop, const FinishingNotice& notice);

// While another program (ffmpeg) writes the file open as `fd`, has the
// disk write what is already there every half second, so that the flush at
// the end has little left to wait for. Stops and waits for its thread when
// it goes.
class EarlyWriteback {
public:
    explicit EarlyWriteback(int fd);

private:
    std::jthread thread_;
};

// Puts the finished `part` at the name that `claim` holds (or the next free
// one, which the claim then holds): flush, the name, then the folder's
// entry on the disk. `done` leaves the file at claim.path() and `part`
// pointing there; otherwise the part file is still at its own name.
FinishEnd put_in_place(PartFile& part, OutputClaim& claim, const std::stop_token& stop,
                       const FinishingNotice& notice);
