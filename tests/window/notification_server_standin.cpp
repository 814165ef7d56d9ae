// A stand-in for the desktop's notification server, for the tests that run a
// session bus of their own: it takes the name org.freedesktop.Notifications
// on the bus of DBUS_SESSION_BUS_ADDRESS and appends each call it gets to the
// file named by its first argument, one JSON object a line ("method", and for
// Notify every argument by the name the Notifications interface gives it).
// Its second
// argument lists the capabilities that GetCapabilities answers with,
// separated by commas (empty: none). With a third argument, a server slow to
// answer: each call is answered only once a file of that name exists.
//
// The test plays the user through one more method, PressAction(id, key):
// the server then emits ActionInvoked and NotificationClosed, as a server
// does when an action's button is pressed. It ends when its bus does.

#include "bus_standin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace {

// The reasons of NotificationClosed.
constexpr uint DISMISSED = 2;
constexpr uint CLOSED_BY_CALL = 3;

class NotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationServer(QString record_path, QStringList capabilities, QString answer_when)
        : record_path_(std::move(record_path)), capabilities_(std::move(capabilities)),
          answer_when_(std::move(answer_when)) {}

public slots:
    // NOLINTBEGIN(readability-identifier-naming): the methods' D-Bus names.
    QStringList GetCapabilities() {
        record({{"method", "GetCapabilities"}});
        answer_later(QVariant(capabilities_));
        return capabilities_;
    }
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        const uint id = replaces_id != 0 ? replaces_id : ++last_id_;
        record({{"method", "Notify"},
                {"app_name", app_name},
                {"replaces_id", static_cast<qint64>(replaces_id)},
                {"app_icon", app_icon},
                {"summary", summary},
                {"body", body},
                {"actions", QJsonArray::fromStringList(actions)},
                {"hints", QJsonObject::fromVariantMap(hints)},
                {"expire_timeout", expire_timeout},
                {"id", static_cast<qint64>(id)}});
        answer_later(QVariant(id));
        return id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, CLOSED_BY_CALL); }
    // Not part of the interface: the test's press of an action's button.
    void PressAction(uint id, const QString& action_key) {
        emit ActionInvoked(id, action_key);
        emit NotificationClosed(id, DISMISSED);
    }
    // NOLINTEND(readability-identifier-naming)

signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    void record(const QJsonObject& call) {
        QFile file(record_path_);
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    }

    // A slow server's answer waits for the test's word.
    void answer_later(const QVariant& answer) {
        if (answer_when_.isEmpty())
            return;
        setDelayedReply(true);
        auto* poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout,
                         [this, poll, answer, call = message(), bus = connection()]() mutable {
                             if (!QFile::exists(answer_when_))
                                 return;
                             bus.send(call.createReply(answer));
                             poll->deleteLater();
                         });
        poll->start(20);
    }

    QString record_path_;
    QStringList capabilities_;
    QString answer_when_;
    uint last_id_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    const QString capabilities = QString::fromLocal8Bit(argv[2]);
    NotificationServer server(QString::fromLocal8Bit(argv[1]),
                              capabilities.split(u',', Qt::SkipEmptyParts),
                              argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    return serve_on_session_bus(server, QStringLiteral("/org/freedesktop/Notifications"),
                                QStringLiteral("org.freedesktop.Notifications"),
                                QDBusConnection::ExportAllSlots |
                                    QDBusConnection::ExportAllSignals);
}

#include "notification_server_standin.moc"
