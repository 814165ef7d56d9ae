#pragma once
// The program's entry on the task bar or dock, as far as it shows a job's
// progress: the signal Update of com.canonical.Unity.LauncherEntry on the
// session bus, which KDE Plasma's task manager and the GNOME dock extensions
// read. It names the program by its desktop file
// ("application://<app id>.desktop") and comes from an object path of the
// program's own.
//
// UI thread only. A signal is only queued on the bus, never waited for;
// without a session bus nothing is sent.

#include <chrono>
#include <QObject>
#include <QTimer>

class LauncherEntry final : public QObject {
    Q_OBJECT
public:
    explicit LauncherEntry(QObject* parent = nullptr);
    // Takes the progress off the entry when a job still shows it.
    ~LauncherEntry() override;
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // The entry shows a job's progress, from 0.
    void start();
    // The job's progress, 0 to 1. The bar changes many times a second; the
    // entry is told only of a change of at least a percent, and at most
    // every PACE: a change held back is told once that time is up.
    void show(double value);
    // The entry shows no progress any more.
    void clear();

    static constexpr double STEP = 0.01;
    static constexpr std::chrono::milliseconds PACE{250};

private:
    void send_latest();
    void send(double value, bool visible);

    bool started_ = false;
    double latest_ = 0;
    double sent_ = 0;
    // Runs for PACE after each Update while the entry shows progress.
    QTimer pace_;
};
