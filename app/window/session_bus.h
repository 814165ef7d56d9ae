#pragma once
// The desktop session's bus, for what the window tells the desktop on its
// own (the notification at a job's end, the task bar's progress).
//
// A desktop session names its bus in DBUS_SESSION_BUS_ADDRESS, or has the
// user bus at $XDG_RUNTIME_DIR/bus; libdbus looks there, in that order.
// Without either there is no desktop to tell: asking Qt for the bus anyway
// would start Qt's D-Bus thread, and have libdbus try to start a bus of its
// own (autolaunch), on the UI thread, for nothing.

#include <optional>
#include <QDBusConnection>

// The session bus, once connected; nothing when the session names none or
// it cannot be reached. UI thread.
std::optional<QDBusConnection> desktop_session_bus();
