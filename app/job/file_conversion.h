#pragma once
// The step that converts one file of a job: from the source's probes to the
// file's end as a value (see job/file_ends.h), with what explains a failure
// read at once, while the log and the progress report are still this
// file's own.

#include "engine/converter.h"
#include "job/file_ends.h"
#include "job/job_report.h"

#include <functional>
#include <stop_token>
#include <string>

// Converts `source`, which `probes` describe (their lines are let out
// first), into `output_dir` with `settings`, while its progress report
// moves `bar` (its bar values only). Once ffmpeg is done and the file is
// slow to go on the disk, the progress is no longer followed and
// `on_finishing` is told. A stop ends it as `stopped`; a
// conversion that fails, one whose output ends before the source does (the
// output is kept), and whatever the conversion threw are `failed`, each
// with its text and what explains it.
FileEnd convert_source(const std::string& source, SourceProbes& probes,
                       const std::string& output_dir, const ConversionSettings& settings,
                       JobReport& bar, const std::function<void()>& on_finishing,
                       const std::stop_token& stop);
