// Long use: a hundred jobs in a row from one window, successes, failures
// and cancels mixed, leave the process as they found it: no descriptor, no
// child, no zombie and no memory left behind.

#include "job_fixture.h"
#include "platform/child_guard.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace job_testing;

int open_descriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(fds))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(fds);
    return count - 1; // the listing's own descriptor
}

// Children of this process that have ended but were never waited for.
std::vector<int> zombie_children() {
    std::vector<int> zombies;
    const int self = ::getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = read_file(entry.path().string() + "/stat");
        } catch (const std::exception&) {
            continue; // gone meanwhile
        }
        // "<pid> (<comm>) <state> <ppid> ...": the name may hold anything,
        // so read from its last parenthesis.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && state == 'Z' &&
            parent == self)
            zombies.push_back(std::stoi(name));
    }
    return zombies;
}

double resident_mb() {
    long pages_total = 0, pages_resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const int got = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(statm);
    if (got != 2)
        return -1;
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

bool built_with_a_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

enum class Step { success, not_a_video, missing_folder, cancel_at_once, cancel_in_ffmpeg };

// One round of ten jobs: six that succeed, two failures, two cancels.
constexpr Step round_of_ten[] = {
    Step::success, Step::not_a_video,    Step::success, Step::cancel_at_once,
    Step::success, Step::missing_folder, Step::success, Step::cancel_in_ffmpeg,
    Step::success, Step::success,
};

class LongUse : public Job {
protected:
    void run_job(Step step) {
        statuses.clear();
        bars.clear();
        seen.clear();
        dialogs.calls.clear();

        const std::string out = dir / "out";
        switch (step) {
        case Step::success:
            choose(dir / "src/tiny.mp4", out);
            break;
        case Step::not_a_video:
            choose(dir / "src/notes.txt", out);
            break;
        case Step::missing_folder:
            choose(dir / "src/tiny.mp4", dir / "gone");
            break;
        case Step::cancel_at_once:
        case Step::cancel_in_ffmpeg:
            choose(dir / "src/longer.mp4", out);
            break;
        }
        gui.convert_button->click();
        if (step == Step::cancel_at_once) {
            gui.cancel_button->click();
        } else if (step == Step::cancel_in_ffmpeg) {
            ASSERT_TRUE(run_until([this] { return gui.progress->value() > 0; }, 60s));
            gui.cancel_button->click();
        }
        ASSERT_TRUE(finish());

        const std::string status = str(gui.status_var->get());
        switch (step) {
        case Step::success:
            ASSERT_EQ(status, "Conversion successful!");
            ASSERT_TRUE(paths_exist(out + "/tiny_DR_compatible.mov"));
            std::filesystem::remove(out + "/tiny_DR_compatible.mov");
            break;
        case Step::not_a_video:
        case Step::missing_folder:
            ASSERT_EQ(status, "Error: Conversion failed. Check logs for details.");
            break;
        case Step::cancel_at_once:
        case Step::cancel_in_ffmpeg:
            ASSERT_EQ(status, "Conversion cancelled.");
            break;
        }
        ASSERT_TRUE(entries_of(out).empty());
        ASSERT_TRUE(gui.convert_button->isEnabled());
    }

    static bool paths_exist(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    }
};

TEST_F(LongUse, AHundredJobsLeaveNoDescriptorChildZombieOrMemoryBehind) {
    make_clip(dir / "src/tiny.mp4");
    make_clip(dir / "src/longer.mp4", {.width = 320, .height = 240, .seconds = 4.0, .rate = 25});
    write_file(dir / "src/notes.txt", "not a video\n");
    const std::string sources_before = read_file(dir / "src/tiny.mp4");

    // The program starts its child guard first thing (main.cpp), which
    // keeps one descriptor for the program's life.
    proc::start_child_guard();
    const int descriptors_at_start = open_descriptors();
    double resident_after_ten = 0;
    for (int job = 1; job <= 100; ++job) {
        SCOPED_TRACE("job " + std::to_string(job));
        run_job(round_of_ten[(job - 1) % 10]);
        if (HasFatalFailure())
            return;
        if (job == 10)
            resident_after_ten = resident_mb();
    }
    const double resident_at_end = resident_mb();

    // Every child has been waited for once the last job has ended.
    EXPECT_TRUE(run_until([] { return running_tools().empty(); }, 10s));
    EXPECT_TRUE(child_processes().empty());
    EXPECT_TRUE(zombie_children().empty());
    EXPECT_EQ(open_descriptors(), descriptors_at_start);
    EXPECT_EQ(read_file(dir / "src/tiny.mp4"), sources_before);

    std::cout << "resident after 10 jobs: " << resident_after_ten
              << " MB, after 100: " << resident_at_end << " MB\n";
    // A sanitizer's allocator keeps freed memory aside on purpose, so there
    // the resident size says nothing about leaks; the counts above still do.
    if (!built_with_a_sanitizer()) {
        EXPECT_LE(resident_at_end - resident_after_ten, 2.0);
    }
}

} // namespace
