/*
 * Looks for a bus address in the environment, or a bus file in the runtime directory, before
 * asking Qt to connect; an empty variable counts as unset, and a failed connection gives nullopt.
 */
#include "window/session_bus.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace {

bool session_names_a_bus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime_dir = qgetenv("XDG_RUNTIME_DIR");
    return !runtime_dir.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime_dir + "/bus"));
}

} // namespace

std::optional<QDBusConnection> desktop_session_bus() {
    if (!session_names_a_bus())
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    return bus;
}
