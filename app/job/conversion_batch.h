#pragma once
// The local files of a job, converted side by side as far as the machine
// allows: as many conversions at once as make the whole finish sooner (see
// job/batch_plan.h), each with its own threads, the next file's probes
// running while the others convert. One file is converted alone, as a
// batch of one.
//
// Each conversion of a batch of several writes its ffmpeg log and its
// progress report into the job's private folder; the working directory's
// ffmpeg log then gathers every file's log in the batch's order. The lines
// that the conversions print come out in that order too, as one after the
// other would print them. One file alone writes the working directory's log
// and progress report itself.

#include "job/batch_queue.h"
#include "job/file_ends.h"
#include "job/job_report.h"

#include <stop_token>
#include <string>
#include <vector>

struct BatchSettings {
    std::string output_dir;
    std::string quality;
};

// Converts each file of `queue` into `settings.output_dir`, the first
// waiting one whenever another may start, telling `report` the status
// ("Converting video..." for a batch of one, "Converting video N of M..."
// with N the files started so far and M the files in the batch for
// several), the batch's bar and each file's state. Files that the queue
// gains while a batch of several runs are converted in it; a batch of one
// file takes no changes (its queue is closed at once). A file that fails does not
// stop the others. A stop ends every running conversion, starts no further
// one, and keeps every file written. Returns each file's end in the queue's
// order once every conversion has ended, and closes the queue; a file not
// started is `not_started`.
std::vector<FileEnd> convert_batch(BatchQueue& queue, const BatchSettings& settings,
                                   JobReport& report, const std::stop_token& stop);

// The same for `sources`, which nobody changes.
std::vector<FileEnd> convert_batch(const std::vector<std::string>& sources,
                                   const BatchSettings& settings, JobReport& report,
                                   const std::stop_token& stop);
