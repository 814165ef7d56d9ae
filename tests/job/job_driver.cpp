// One conversion job run from the command line, for the tests that kill a
// job's program or run two of them at once:
//
//   vc-test-job OUTPUT_DIR QUALITY (URL | FILE...)
//
// It starts as the program does (the child guard first), runs the job and
// prints each status and its end on standard output, one line each
// ("status: Converting video 2 of 3...", "end: succeeded"). Exits 0 when
// the job succeeded.

#include "job/conversion_job.h"
#include "job/job_report.h"
#include "platform/child_guard.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

class PrintingReport final : public JobReport {
public:
    void status(const std::string& text) override { line("status: " + text); }
    void bar_mode(BarMode) override {}
    void bar_value(double) override {}
    void time_left(std::optional<std::chrono::seconds>) override {}
    void message(MessageKind, const std::string& title, const std::string& text,
                 std::stop_token) override {
        line("message: " + title + ": " + text);
    }
    void success_message(const std::string& title, const std::string&,
                         const std::vector<std::string>& output_paths, const std::string&,
                         std::stop_token) override {
        for (const std::string& path : output_paths)
            line("written: " + path);
        line("message: " + title);
    }
    void file_state(std::size_t, const FileState&) override {}
    void ended(JobOutcome outcome) override {
        line(std::string("end: ") + (outcome == JobOutcome::succeeded ? "succeeded"
                                     : outcome == JobOutcome::failed  ? "failed"
                                                                      : "cancelled"));
    }

private:
    static void line(const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    proc::start_child_guard();
    if (argc < 4) {
        std::fprintf(stderr, "usage: vc-test-job OUTPUT_DIR QUALITY (URL | FILE...)\n");
        return 2;
    }
    JobParameters parameters;
    parameters.output_dir = argv[1];
    parameters.quality = argv[2];
    parameters.cookies_from_browser = "none";
    const std::string first = argv[3];
    if (first.starts_with("http://"))
        parameters.url = first;
    else
        parameters.input_paths.assign(argv + 3, argv + argc);
    auto report = std::make_shared<PrintingReport>();
    const ConversionJob job(std::move(parameters), report);
    job.wait_ended({});
    return job.outcome() == JobOutcome::succeeded ? 0 : 1;
}
