#pragma once
// What the desktop is told of the window's jobs beside the window itself: a
// notification (org.freedesktop.Notifications) when a job's end message is
// shown while the user is in another program, and the job's progress on the
// task bar entry while it runs (launcher_entry.h).
//
// Everything here runs on the UI thread, on the session bus, and nothing
// waits for the bus: every call is asynchronous, its answer handled by the
// event loop. Without a session bus, or without a notification server on
// it, nothing happens. The window itself is left as it is: it is neither
// raised nor marked.

#include "window/launcher_entry.h"

#include <chrono>
#include <optional>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusConnection;

// Whether a job's end is worth a notification: only while none of the
// program's windows is the active one (the user is elsewhere), and only
// for a batch of several files or a job that took longer than ten seconds
// from Convert to its end, which the user will not have sat watching.
bool worth_a_notification(bool several_files, std::chrono::steady_clock::duration ran,
                          bool program_active);

// The notification's body: the first line of the end message `message`;
// escaped when the server reads its bodies as markup, so that what the
// line holds (a file's name, a tool's words) shows as written.
QString notification_body(const QString& message, bool server_reads_markup);

class DesktopNotice final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit DesktopNotice(QObject* parent = nullptr);

    // A job has started (Convert), for `several_files` or for one source.
    void job_started(bool several_files);
    // The job's end message is being shown: `title` and `message` as the
    // dialog shows them, and the files it wrote when the message offers
    // "Show in Folder" for them (none otherwise).
    void end_shown(const QString& title, const QString& message, const QStringList& output_paths);
    // The job has ended: its progress leaves the task bar.
    void job_ended();

public slots:
    // The progress bar's value, 0 to 1: the task bar follows it while a job
    // runs.
    void bar_value(double value);

private slots:
    // The notification server's signals, taken from ours only.
    void action_invoked(uint id, const QString& action_key);
    void notification_closed(uint id, uint reason);

private:
    struct Notice {
        QString title;
        QString message;
        QStringList output_paths;
    };
    // The notification of ours that the server still shows.
    struct Shown {
        uint id;
        QString server; // the unique bus name of the server that shows it
        QStringList output_paths;
    };

    void ask_capabilities(QDBusConnection& bus, Notice notice);
    void ask_owner(QDBusConnection& bus, const QStringList& capabilities, Notice notice);
    void notify(QDBusConnection& bus, const QStringList& capabilities, const QString& server,
                const Notice& notice);
    void listen_to_server(QDBusConnection& bus);
    bool from_shown(uint id) const;

    LauncherEntry launcher_entry_;
    std::chrono::steady_clock::time_point started_;
    bool several_files_ = false;
    bool listening_ = false;
    std::optional<Shown> shown_;
};
