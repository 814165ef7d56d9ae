#pragma once
// The window with a job of its own, for the tests that drive conversions
// from it: the real tools, dialogs the test answers, and a record of what the
// window showed.

#include "job/job_queue.h"
#include "scripted_dialogs.h"
#include "support/test_support.h"
#include "window/elided_label.h"
#include "window/gui.h"
#include "window/progress_bar.h"
#include "window/text_value.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace job_testing {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = DialogCall::Kind;

inline std::string str(const QString& text) {
    return text.toStdString();
}
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// What the window showed while a message dialog was open.
struct Seen {
    DialogCall call;
    QString status;
    bool convert_enabled;
    bool cancel_enabled;
    double bar;
    QString bar_text; // as the Qt bar shows it, empty when it shows none
};

class Job : public InTempDir {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir("src", 0755), 0);
        ASSERT_EQ(::mkdir("out", 0755), 0);
        QObject::connect(gui.status_var, &TextValue::changed,
                         [this](const QString& text) { statuses.push_back(str(text)); });
        dialogs.while_open = [this](const DialogCall& call) {
            seen.push_back({call, gui.status_var->get(), gui.convert_button->isEnabled(),
                            gui.cancel_button->isEnabled(), gui.progress->value(), bar_text()});
            if (on_dialog)
                on_dialog(call);
        };
    }

    void TearDown() override {
        // Nothing of a job may outlive the test.
        EXPECT_TRUE(gui.shutdown(10s));
    }

    void choose(const std::string& file, const std::string& folder) {
        if (!file.empty())
            gui.filepath_label->setText(q(file));
        if (!folder.empty())
            gui.output_dir_path_label->setText(q(folder));
    }

    // Runs the event loop until `done` holds, recording the bar on the way.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            bars.push_back(gui.progress->value());
            bar_texts.push_back(str(bar_text()));
            bar_statuses.push_back(str(gui.status_var->get()));
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Until the latest job has ended and all it handed over is done.
    bool finish() {
        const bool ended = run_until([this] {
            const auto job = jobs.latest();
            return job && job->ended();
        });
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return ended;
    }

    QString bar_text() const {
        const QProgressBar& shown = gui.progress->bar();
        return shown.isTextVisible() ? shown.text() : QString();
    }

    std::vector<DialogCall> messages() const {
        std::vector<DialogCall> out;
        for (const Seen& s : seen)
            out.push_back(s.call);
        return out;
    }

    QWidget window;
    ScriptedDialogs dialogs;
    JobQueue jobs;
    VideoConverterGUI gui{&window, dialogs, jobs};
    std::vector<std::string> statuses;
    std::vector<double> bars;
    std::vector<std::string> bar_texts;    // alongside `bars`
    std::vector<std::string> bar_statuses; // alongside `bars`
    std::vector<Seen> seen;
    std::function<void(const DialogCall&)> on_dialog;
};

inline std::set<std::string> entries_of(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A job that the test cancels: what the window must show afterwards.
class Cancel : public Job {
protected:
    void cancel_and_finish() {
        gui.cancel_button->click();
        ASSERT_TRUE(finish());
        // Within the grace period every child is gone.
        EXPECT_TRUE(run_until([] { return running_tools().empty(); }, 5s));
    }

    void expect_cancelled() {
        EXPECT_EQ(str(gui.status_var->get()), "Conversion cancelled.");
        EXPECT_EQ(gui.progress->value(), 0.0);
        EXPECT_FALSE(gui.progress->animating());
        EXPECT_TRUE(gui.convert_button->isEnabled());
        EXPECT_FALSE(gui.cancel_button->isEnabled());
        // No dialog but the notice.
        const auto calls = messages();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, Kind::info);
        EXPECT_EQ(str(calls[0].title), "Cancel");
        EXPECT_EQ(str(calls[0].message),
                  "Cancellation requested. The current operation will try to stop.");
        EXPECT_EQ(seen[0].status, "Cancellation requested...");
    }
};

} // namespace job_testing
