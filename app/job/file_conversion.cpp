#include "job/file_conversion.h"

#include "engine/mov_duration.h"
#include "engine/progress_file.h"
#include "job/failure_report.h"
#include "job/job_texts.h"
#include "job/progress_monitor.h"
#include "job/source_end.h"
#include "platform/diagnostics.h"
#include "platform/text_reading.h"

#include <algorithm>
#include <thread>

namespace {

// How far the output at `output_path` got, in seconds: the length of its
// longest track as the file tells it, or else as ffmpeg's last progress
// report does (ffmpeg 5.1 reports the longest stream there, 7.1 the
// shortest, which would take sound that outlasts the picture for a cut).
std::optional<double> output_reached(const std::string& output_path,
                                     const std::string& progress_path) {
    std::optional<double> reached = mov_duration(output_path);
    try {
        if (const std::optional<long long> us = progress::newest_out_time(progress_path)) {
            const double seconds = static_cast<double>(*us) / 1'000'000.0;
            reached = reached ? std::max(*reached, seconds) : seconds;
        }
    } catch (const std::exception& e) {
        diag::err(e.what());
    }
    return reached;
}

// The monitor follows this conversion only and is gone before the file's
// end is told, so no late value lands after it.
ConversionResult convert_followed(const std::string& source, const SourceProbes& probes,
                                  const std::string& output_dir, ConversionSettings settings,
                                  JobReport& bar, const std::function<void()>& on_finishing,
                                  const std::stop_token& stop) {
    std::jthread monitor([&](std::stop_token monitor_stop) {
        monitor_progress(settings.progress_path, probes.duration, std::move(monitor_stop), bar);
    });
    // ffmpeg is done and the file goes slowly to the disk: nothing more to
    // follow.
    settings.on_finishing = [&monitor, &on_finishing] {
        monitor.request_stop();
        monitor.join();
        if (on_finishing)
            on_finishing();
    };
    return convert_probed(source, probes, output_dir, settings, stop);
}

// ffmpeg converts what a cut-off source holds and exits with status 0; the
// output then ends before the source's duration. The file stays: it holds
// what could be read, and the end says where it went.
FileEnd converted_end(const std::string& source, std::optional<double> duration,
                      ConversionResult result, const ConversionSettings& settings) {
    const std::optional<double> reached =
        output_reached(result.output_path, settings.progress_path);
    if (reached && ended_early(duration, *reached)) {
        FailureLog explained = std::move(result.failure);
        try {
            explained.lines = ffmpeg_log_complaints(text::read_file(settings.log_path));
        } catch (const std::exception&) {
            // The log's tail, or the note that it cannot be read, takes its
            // place.
        }
        return failed_file(source, ended_early_text(*duration, *reached),
                           failure_explanation(explained, settings.log_path,
                                               readable_part_line(result.output_path)));
    }
    FileEnd end;
    end.kind = FileEnd::Kind::succeeded;
    end.source = source;
    end.output_path = std::move(result.output_path);
    end.notes = std::move(result.notes);
    return end;
}

FileEnd end_of_conversion(const std::string& source, std::optional<double> duration,
                          ConversionResult result, const ConversionSettings& settings) {
    switch (result.ending) {
    case ConversionResult::Ending::converted:
        return converted_end(source, duration, std::move(result), settings);
    case ConversionResult::Ending::failed:
        return failed_file(source,
                           result.failure.reason.empty() ? job_texts::conversion_failed
                                                         : result.failure.reason,
                           failure_explanation(result.failure, settings.log_path));
    case ConversionResult::Ending::stopped:
        break;
    }
    FileEnd end;
    end.kind = FileEnd::Kind::stopped;
    end.source = source;
    return end;
}

} // namespace

FileEnd convert_source(const std::string& source, SourceProbes& probes,
                       const std::string& output_dir, const ConversionSettings& settings,
                       JobReport& bar, const std::function<void()>& on_finishing,
                       const std::stop_token& stop) {
    try {
        probes.release_lines();
        ConversionResult result =
            convert_followed(source, probes, output_dir, settings, bar, on_finishing, stop);
        return end_of_conversion(source, probes.duration, std::move(result), settings);
    } catch (const std::exception& e) {
        // What the conversion did not expect (an error the probes hold, an
        // unknown quality level...) is this file's failure, which no log
        // explains.
        return failed_file(source, e.what(), failure_explanation({}, settings.log_path));
    }
}
