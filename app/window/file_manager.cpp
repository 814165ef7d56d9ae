#include "window/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

const QString file_manager_service = QStringLiteral("org.freedesktop.FileManager1");
const QString file_manager_object = QStringLiteral("/org/freedesktop/FileManager1");

void open_folder_of(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QString file_uri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void show_in_file_manager(QObject& owner, const QStringList& paths, const QDBusConnection& bus,
                          std::function<void()> done) {
    if (paths.isEmpty())
        return;
    const QString first = paths.front();
    if (!bus.isConnected()) {
        open_folder_of(first);
        if (done)
            done();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(file_manager_service, file_manager_object,
                                       file_manager_service, QStringLiteral("ShowItems"));
    // The URIs to select, and a start-up notification id (none).
    QStringList uris;
    for (const QString& path : paths)
        uris.push_back(file_uri(path));
    call << uris << QString();
    // Asynchronous, with no question to the bus beforehand: a slow bus, or
    // a file manager that the bus has to start first, must not freeze the
    // window meanwhile. Without such a service the bus answers with an
    // error.
    // The watcher belongs to `owner`, so that a call still unanswered when
    // the window (or the program) ends is freed with it.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), &owner);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished,
                     [first, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             open_folder_of(first);
                         finished->deleteLater();
                         if (done)
                             done();
                     });
}
