#pragma once
// How the window shows one job. Each report is handed over to the UI thread
// and carried out there on the window's controls, in the order the job made
// them, unless a newer job has replaced this one or the window is closing.

#include "job/job_report.h"

#include <cstdint>

class VideoConverterGUI;

class JobView final : public JobReport {
public:
    // `gui` must outlive every report (the queue's shutdown sees to that).
    JobView(VideoConverterGUI& gui, std::uint64_t job_number);

    void status(const std::string& text) override;
    void bar_mode(BarMode mode) override;
    void bar_value(double value) override;
    void time_left(std::optional<std::chrono::seconds> left) override;
    void message(MessageKind kind, const std::string& title, const std::string& text,
                 std::stop_token interrupt) override;
    void success_message(const std::string& title, const std::string& text,
                         const std::vector<std::string>& output_paths, const std::string& details,
                         std::stop_token interrupt) override;
    void file_state(std::size_t file, const FileState& state) override;
    void ended(JobOutcome outcome) override;

private:
    // Queues `show` for the UI thread and waits until it has run, or until
    // `interrupt`.
    template <class Show> void show_and_wait(Show show, std::stop_token interrupt);
    // Queues `step` for the UI thread, after every step queued before it.
    template <class Step> void hand_over(Step step);

    VideoConverterGUI& gui_;
    const std::uint64_t job_number_;
};
