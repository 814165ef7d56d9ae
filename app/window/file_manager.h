#pragma once
// Showing a file in the desktop's file manager: through the file manager's
// D-Bus service (org.freedesktop.FileManager1), which opens the folder with
// the file selected, or else by opening the folder with the desktop's handler
// of file:// URLs.

#include <functional>
#include <QDBusConnection>
#include <QObject>
#include <QString>

// The file:// URI of the local `path`, percent-encoded as D-Bus services and
// URL handlers expect it (spaces, "%", "#", bytes outside ASCII).
QString file_uri(const QString& path);

// Asks for `path` to be shown: ShowItems of the FileManager1 service on
// `bus` when that service runs there or can be started, its folder through
// QDesktopServices otherwise, or when the service answers with an error.
// Returns at once; the answer of the service is handled by the event loop,
// and `done`, when given, runs once it has been (or at once without a
// service). The call waiting for its answer belongs to `owner`: it ends
// with it, answered or not.
void show_in_file_manager(QObject& owner, const QString& path,
                          const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          std::function<void()> done = {});
