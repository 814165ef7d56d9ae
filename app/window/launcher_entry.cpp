#include "window/launcher_entry.h"

#include "window/session_bus.h"

#include <cmath>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

namespace {

const QString launcher_interface = QStringLiteral("com.canonical.Unity.LauncherEntry");
// Docks match the entry to the program by its desktop file's name.
const QString app_uri = QStringLiteral("application://" VC_APP_ID ".desktop");

// An object path of the program's own, made of its app id.
QString entry_path() {
    return QLatin1Char('/') + QStringLiteral(VC_APP_ID).replace(u'.', u'/') +
           QStringLiteral("/LauncherEntry");
}

} // namespace

LauncherEntry::LauncherEntry(QObject* parent) : QObject(parent) {
    pace_.setSingleShot(true);
    pace_.setInterval(PACE);
    connect(&pace_, &QTimer::timeout, this, &LauncherEntry::send_latest);
}

LauncherEntry::~LauncherEntry() {
    // A dock may not notice that the program has gone, and would go on
    // showing the progress of a job that no longer runs.
    clear();
}

void LauncherEntry::start() {
    started_ = true;
    latest_ = 0;
    pace_.stop();
    send(0, true);
}

void LauncherEntry::show(double value) {
    if (!started_)
        return;
    latest_ = value;
    if (!pace_.isActive())
        send_latest();
}

void LauncherEntry::clear() {
    if (!started_)
        return;
    started_ = false;
    pace_.stop();
    send(0, false);
}

void LauncherEntry::send_latest() {
    // The timer is armed again only by an Update, so that a bar that has
    // stopped moving leaves it at rest.
    if (std::abs(latest_ - sent_) >= STEP)
        send(latest_, true);
}

void LauncherEntry::send(double value, bool visible) {
    sent_ = value;
    if (visible)
        pace_.start();
    std::optional<QDBusConnection> bus = desktop_session_bus();
    if (!bus)
        return;
    QDBusMessage update =
        QDBusMessage::createSignal(entry_path(), launcher_interface, QStringLiteral("Update"));
    update << app_uri
           << QVariantMap{{QStringLiteral("progress"), value},
                          {QStringLiteral("progress-visible"), visible}};
    bus->send(update);
}
