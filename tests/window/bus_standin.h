#pragma once
// What the tests' stand-ins for desktop services share: offering an object
// under a service name on the session bus of DBUS_SESSION_BUS_ADDRESS, and
// running until that bus goes away.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

// Registers `object` at `path` with `options` and takes `service`, then
// runs the event loop: 1 when the bus refuses either, else the loop's end.
inline int serve_on_session_bus(QObject& object, const QString& path, const QString& service,
                                QDBusConnection::RegisterOptions options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(path, &object, options) || !bus.registerService(service))
        return 1;
    // A bus that the test started goes away with the test; a stand-in the
    // bus started goes with it rather than stay behind.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(200);
    return QCoreApplication::exec();
}
