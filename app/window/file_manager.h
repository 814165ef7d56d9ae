#pragma once
// Showing a file in the desktop's file manager: through the file manager's
// D-Bus service (org.freedesktop.FileManager1), which opens the folder with
// the file selected, or else by opening the folder with the desktop's handler
// of file:// URLs.

#include <functional>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

// The file:// URI of the local `path`, percent-encoded as D-Bus services and
// URL handlers expect it (spaces, "%", "#", bytes outside ASCII).
QString file_uri(const QString& path);

// Asks for `paths` (files of one folder) to be shown, all of them selected:
// ShowItems of the FileManager1 service on `bus`, which the bus starts when
// it is not running yet; the folder of the first through QDesktopServices
// when there is no bus, or when the call fails (no such service). Nothing
// here waits for the bus: the call's answer is handled by the event loop,
// and `done`, when given, runs once it has been (or at once without a
// bus). The call waiting for its answer belongs to `owner`: it ends with
// it, answered or not.
void show_in_file_manager(QObject& owner, const QStringList& paths,
                          const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          std::function<void()> done = {});
