#include "window/desktop_notice.h"

#include "window/file_manager.h"
#include "window/session_bus.h"
#include "window/window_texts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

using namespace std::chrono_literals;

const QString notifications_service = QStringLiteral("org.freedesktop.Notifications");
const QString notifications_path = QStringLiteral("/org/freedesktop/Notifications");
const QString notifications_interface = QStringLiteral("org.freedesktop.Notifications");
// The key of the action that shows the files written; the server shows
// the action by its text.
const QString show_in_folder_key = QStringLiteral("show-in-folder");
// Whatever the server's own default is for how long a notification shows.
constexpr int SERVER_TIMEOUT = -1;

constexpr auto LONG_JOB = 10s;

bool program_active() {
    // A dialog of the program's (the file chooser, a message) counts as
    // the window: the user is with the program.
    return QApplication::activeWindow() != nullptr;
}

QDBusMessage notifications_call(const QString& method) {
    return QDBusMessage::createMethodCall(notifications_service, notifications_path,
                                          notifications_interface, method);
}

} // namespace

bool worth_a_notification(bool several_files, std::chrono::steady_clock::duration ran,
                          bool program_active) {
    return !program_active && (several_files || ran > LONG_JOB);
}

QString notification_body(const QString& message, bool server_reads_markup) {
    const QString first_line = message.section(u'\n', 0, 0);
    return server_reads_markup ? first_line.toHtmlEscaped() : first_line;
}

DesktopNotice::DesktopNotice(QObject* parent) : QObject(parent), launcher_entry_(this) {}

void DesktopNotice::job_started(bool several_files) {
    started_ = std::chrono::steady_clock::now();
    several_files_ = several_files;
    launcher_entry_.start();
}

void DesktopNotice::bar_value(double value) {
    launcher_entry_.show(value);
}

void DesktopNotice::job_ended() {
    launcher_entry_.clear();
}

void DesktopNotice::end_shown(const QString& title, const QString& message,
                              const QStringList& output_paths) {
    if (!worth_a_notification(several_files_, std::chrono::steady_clock::now() - started_,
                              program_active()))
        return;
    std::optional<QDBusConnection> bus = desktop_session_bus();
    if (!bus)
        return;
    listen_to_server(*bus);
    ask_capabilities(*bus, Notice{title, message, output_paths});
}

// Whether the server offers actions, and reads markup, decides what the
// notification holds. Without a server the bus answers with an error, and
// nothing more is sent.
void DesktopNotice::ask_capabilities(QDBusConnection& bus, Notice notice) {
    auto* answer = new QDBusPendingCallWatcher(
        bus.asyncCall(notifications_call(QStringLiteral("GetCapabilities"))), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, bus, notice = std::move(notice)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> capabilities = *finished;
                if (!capabilities.isError())
                    ask_owner(bus, capabilities.value(), std::move(notice));
            });
}

// The unique name of the server that answered, which gets the Notify sent
// next: its signals alone are ours to act on. The bus is asked, as not
// every Qt gives a reply's sender; the server is running by now, started by
// the bus for GetCapabilities if need be.
void DesktopNotice::ask_owner(QDBusConnection& bus, const QStringList& capabilities,
                              Notice notice) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    call << notifications_service;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, bus, capabilities,
             notice = std::move(notice)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<QString> owner = *finished;
                if (!owner.isError())
                    notify(bus, capabilities, owner.value(), notice);
            });
}

void DesktopNotice::notify(QDBusConnection& bus, const QStringList& capabilities,
                           const QString& server, const Notice& notice) {
    QStringList actions;
    const bool offers_folder =
        capabilities.contains(QStringLiteral("actions")) && !notice.output_paths.isEmpty();
    if (offers_folder)
        actions = {show_in_folder_key, window_text::show_in_folder};
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral(VC_APP_ID)}};
    QDBusMessage call = notifications_call(QStringLiteral("Notify"));
    // A notification of ours still shown gives way to the new one.
    call << window_text::title << (shown_ ? shown_->id : 0u) << QStringLiteral(VC_APP_ID)
         << notice.title
         << notification_body(notice.message, capabilities.contains(QStringLiteral("body-markup")))
         << actions << hints << SERVER_TIMEOUT;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, server, paths = offers_folder ? notice.output_paths : QStringList()](
                QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> id = *finished;
                if (id.isError())
                    return;
                shown_ = Shown{id.value(), server, paths};
            });
}

// Any sender's signals, told apart by the sender's name in the slots:
// asking the bus for the service's owner first would wait for its answer.
void DesktopNotice::listen_to_server(QDBusConnection& bus) {
    if (listening_)
        return;
    listening_ = true;
    bus.connect(QString(), notifications_path, notifications_interface,
                QStringLiteral("ActionInvoked"), this, SLOT(action_invoked(uint, QString)));
    bus.connect(QString(), notifications_path, notifications_interface,
                QStringLiteral("NotificationClosed"), this, SLOT(notification_closed(uint, uint)));
}

bool DesktopNotice::from_shown(uint id) const {
    return shown_ && calledFromDBus() && id == shown_->id && message().service() == shown_->server;
}

void DesktopNotice::action_invoked(uint id, const QString& action_key) {
    if (!from_shown(id) || action_key != show_in_folder_key)
        return;
    show_in_file_manager(*this, shown_->output_paths, connection());
}

void DesktopNotice::notification_closed(uint id, uint /*reason*/) {
    if (from_shown(id))
        shown_.reset();
}
