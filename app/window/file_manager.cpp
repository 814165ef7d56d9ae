#include "window/file_manager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

const QString file_manager_service = QStringLiteral("org.freedesktop.FileManager1");
const QString file_manager_object = QStringLiteral("/org/freedesktop/FileManager1");

// Running now, or started by the bus on the first call.
bool offers_file_manager(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    const QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr)
        return false;
    if (names->isServiceRegistered(file_manager_service))
        return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(file_manager_service);
}

void open_folder_of(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QString file_uri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void show_in_file_manager(QObject& owner, const QString& path, const QDBusConnection& bus,
                          std::function<void()> done) {
    if (!offers_file_manager(bus)) {
        open_folder_of(path);
        if (done)
            done();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(file_manager_service, file_manager_object,
                                       file_manager_service, QStringLiteral("ShowItems"));
    // The URIs to select, and a start-up notification id (none).
    call << QStringList{file_uri(path)} << QString();
    // Asynchronous: a file manager that the bus has to start first must
    // not freeze the window meanwhile.
    // The watcher belongs to `owner`, so that a call still unanswered when
    // the window (or the program) ends is freed with it.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished,
                     [path, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             open_folder_of(path);
                         finished->deleteLater();
                         if (done)
                             done();
                     });
}
