#pragma once
// Showing a file in the desktop's file manager: through the file manager's
// D-Bus service (org.freedesktop.FileManager1), which opens the folder with
// the file selected, or else by opening the folder with the desktop's handler
// of file:// URLs.

#include <QDBusConnection>
#include <QString>

// The file:// URI of the local `path`, percent-encoded as D-Bus services and
// URL handlers expect it (spaces, "%", "#", bytes outside ASCII).
QString file_uri(const QString& path);

// Asks for `path` to be shown: ShowItems of the FileManager1 service on
// `bus` when that service runs there or can be started, its folder through
// QDesktopServices otherwise, or when the service answers with an error.
// Returns at once; the answer of the service is handled by the event loop.
void show_in_file_manager(const QString& path,
                          const QDBusConnection& bus = QDBusConnection::sessionBus());
