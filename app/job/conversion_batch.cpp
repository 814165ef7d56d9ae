// A job of several local files: each is converted in turn, a failure does
// not stop the ones after it, and one message at the end tells how the
// whole went. While ffmpeg converts one file, the next one's probes run
// beside it, so that the batch costs little more than its ffmpeg runs.

#include "engine/config.h"
#include "engine/source_probes.h"
#include "job/batch_progress.h"
#include "job/conversion_job.h"
#include "job/failure_report.h"
#include "job/job_end.h"
#include "job/job_failure.h"
#include "job/job_texts.h"

#include <future>

namespace {

// The probes of the next file, run beside the current file's conversion.
// Their lines are held until that file's turn; those of a file that does
// not get one (the job was stopped) are dropped.
class ProbesAhead {
public:
    explicit ProbesAhead(std::stop_token stop) : stop_(std::move(stop)) {}
    ~ProbesAhead() { drop(); }
    ProbesAhead(const ProbesAhead&) = delete;
    ProbesAhead& operator=(const ProbesAhead&) = delete;

    void start(const std::string& input_path) {
        next_ = std::async(std::launch::async,
                           [input_path, stop = stop_] { return probe_source(input_path, stop); });
    }
    SourceProbes take() { return next_.get(); }
    void drop() {
        if (!next_.valid())
            return;
        try {
            const SourceProbes unused = next_.get();
            if (unused.lines)
                unused.lines->discard();
        } catch (...) {
            // Probes whose result nobody uses.
        }
    }

private:
    std::stop_token stop_;
    std::future<SourceProbes> next_;
};

} // namespace

void ConversionJob::run_batch(const std::stop_token& stop) {
    const std::vector<std::string>& sources = parameters_.input_paths;
    BatchProgress bar(*report_, sources.size());
    report_->bar_mode(BarMode::determinate);
    std::vector<FileEnd> ends(sources.size());
    ProbesAhead ahead(stop);
    ahead.start(sources.front());
    for (std::size_t i = 0; i < sources.size() && !stop.stop_requested(); ++i) {
        SourceProbes probes = ahead.take();
        bar.learn_duration(i, probes.duration);
        if (i + 1 < sources.size())
            ahead.start(sources[i + 1]);
        report_->status(job_texts::converting_one_of(i + 1, sources.size()));
        bar.begin_file(i);
        ends[i] = convert_in_batch(sources[i], probes, bar, stop);
    }
    ahead.drop();
    bar.finish();
    throw_if_stopped(stop);
    report_batch_end(ends, stop);
}

// One file's end, decided as the job's own would be: a stop ends the whole
// job; anything else that went wrong is this file's failure, told with
// what explains it while the log is still its own.
FileEnd ConversionJob::convert_in_batch(const std::string& input_path, SourceProbes& probes,
                                        JobReport& report, const std::stop_token& stop) {
    FileEnd end;
    end.source = input_path;
    failure_log_ = {};
    failure_note_.reset();
    try {
        const Converted converted = convert(input_path, probes, report, stop);
        check_whole_source(converted);
        end.kind = FileEnd::Kind::succeeded;
        end.output_path = converted.output_path;
        end.notes = picture_notes_;
        return end;
    } catch (...) {
        const JobEnd job_end = end_of(std::current_exception(), stop.stop_requested());
        if (job_end.outcome == JobOutcome::cancelled)
            throw proc::Stopped();
        end.kind = FileEnd::Kind::failed;
        end.failure_text = job_end.failure_text;
        end.explanation =
            failure_explanation(failure_log_, config::FFMPEG_LOG_FILE_PATH, failure_note_);
        return end;
    }
}

void ConversionJob::report_batch_end(const std::vector<FileEnd>& ends,
                                     const std::stop_token& stop) {
    const std::size_t failed = count_of(ends, FileEnd::Kind::failed);
    if (failed > 0) {
        failure_message_ = batch_failure_report(ends);
        throw JobFailure(job_texts::files_not_converted(failed, ends.size()));
    }
    report_->status(job_texts::conversion_successful);
    report_->bar_value(1);
    report_->success_message(job_texts::success_title,
                             job_texts::success_text + "\n" +
                                 job_texts::files_converted(ends.size()),
                             outputs_of(ends), batch_success_details(ends), stop);
}
