/*
 * Sets counts, times and paths into the job's sentences exactly as the callers pass them, with no
 * check or formatting of its own.
 */
#include "job/job_texts.h"

#include "engine/downloader.h"

namespace job_texts {

std::string ended_early(std::string_view reached, std::string_view duration) {
    return "The source ended early: " + std::string(reached) + " of " + std::string(duration) +
           " were converted.";
}

// `number` is printed as it comes, so a caller that counts from 0 must add 1.
std::string converting_one_of(std::size_t number, std::size_t files) {
    return "Converting video " + std::to_string(number) + " of " + std::to_string(files) + "...";
}

std::string files_converted(std::size_t files) {
    return std::to_string(files) + " files converted.";
}

// Both counts have the same type, so swapped arguments would still compile: the failed ones come
// first.
std::string files_not_converted(std::size_t failed, std::size_t files) {
    return std::to_string(failed) + " of " + std::to_string(files) +
           " files could not be converted.";
}

std::string readable_part(std::string_view output_path) {
    return "The part that could be read is in " + std::string(output_path) + ".";
}

// The limit is printed as days, so the constant must count in days.
std::string outdated_yt_dlp(std::string_view version) {
    return "This yt-dlp (" + std::string(version) + ") is more than " +
           std::to_string(yt_dlp_outdated_after.count()) +
           " days old. Sites change often, so an update of yt-dlp may fix this.";
}

} // namespace job_texts
