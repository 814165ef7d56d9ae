// A stand-in for the desktop's file manager, for the tests that run a
// session bus of their own: it takes the name org.freedesktop.FileManager1
// on the bus of DBUS_SESSION_BUS_ADDRESS and appends each URI that ShowItems
// is given, one a line, to the file named by its first argument. With a
// second argument, a file manager slow to answer: each ShowItems is
// answered only once a file of that name exists. It ends when its bus
// does.

#include "bus_standin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace {

class FileManager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FileManager(QString record_path, QString answer_when)
        : record_path_(std::move(record_path)), answer_when_(std::move(answer_when)) {}

public slots:
    // NOLINTNEXTLINE(readability-identifier-naming): the method's D-Bus name.
    void ShowItems(const QStringList& uris, const QString& /*startup_id*/) {
        QFile record(record_path_);
        if (!record.open(QIODevice::Append))
            return;
        for (const QString& uri : uris)
            record.write(uri.toUtf8() + '\n');
        record.close();
        if (!answer_when_.isEmpty())
            answer_later();
    }

private:
    void answer_later() {
        setDelayedReply(true);
        auto* poll = new QTimer(this);
        QObject::connect(poll, &QTimer::timeout,
                         [this, poll, call = message(), bus = connection()]() mutable {
                             if (!QFile::exists(answer_when_))
                                 return;
                             bus.send(call.createReply());
                             poll->deleteLater();
                         });
        poll->start(20);
    }

    QString record_path_;
    QString answer_when_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    FileManager file_manager(QString::fromLocal8Bit(argv[1]),
                             argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
    return serve_on_session_bus(file_manager, QStringLiteral("/org/freedesktop/FileManager1"),
                                QStringLiteral("org.freedesktop.FileManager1"),
                                QDBusConnection::ExportAllSlots);
}

#include "file_manager_standin.moc"
