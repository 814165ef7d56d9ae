#pragma once
// A session bus of the test's own (a dbus-daemon that it starts), and the
// stand-ins for the desktop's services that the tests start on it: the file
// manager (file_manager_standin.cpp) and the notification server
// (notification_server_standin.cpp). Each stand-in appends what it is asked
// to a record file, one line for each item.

#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace bus_testing {

using namespace testing_support;

inline const QString file_manager_service = QStringLiteral("org.freedesktop.FileManager1");
inline const QString notifications_service = QStringLiteral("org.freedesktop.Notifications");

// A session bus that listens at `address` alone, lets everyone talk to
// everyone, and starts only the services described in `service_dir`.
inline std::string bus_configuration(const std::string& address, const std::string& service_dir) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>" +
           address +
           "</listen>\n"
           "  <servicedir>" +
           service_dir +
           "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// A dbus-daemon of the test's own, with only the services the test gives it.
class PrivateBus {
public:
    // `activatable` gives the bus a service file that starts the stand-in
    // file manager on the first call, recording into `record`.
    explicit PrivateBus(const TempDir& dir, bool activatable = false,
                        const std::string& record = {})
        : address_("unix:path=" + dir / "bus") {
        ::mkdir((dir / "services").c_str(), 0755);
        if (activatable)
            write_file(dir / "services/org.freedesktop.FileManager1.service",
                       "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=" +
                           std::string(VC_FILE_MANAGER_STANDIN) + " " + record + "\n");
        write_file(dir / "bus.conf", bus_configuration(address_, dir / "services"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
        daemon_.setProcessEnvironment(environment);
        daemon_.start("dbus-daemon",
                      {"--nofork", QString::fromStdString("--config-file=" + dir / "bus.conf")});
        EXPECT_TRUE(daemon_.waitForStarted()) << "dbus-daemon did not start";
        EXPECT_TRUE(eventually([this] { return connection().isConnected(); }))
            << "the bus does not answer";
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(connection_name);
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // The test's own connection to the bus.
    QDBusConnection connection() const {
        QDBusConnection bus = QDBusConnection(connection_name);
        if (!bus.isConnected()) {
            QDBusConnection::disconnectFromBus(connection_name);
            bus = QDBusConnection::connectToBus(QString::fromStdString(address_), connection_name);
        }
        return bus;
    }
    bool has(const QString& service) const {
        return connection().interface()->isServiceRegistered(service);
    }
    bool has_file_manager() const { return has(file_manager_service); }

private:
    static inline const QString connection_name = QStringLiteral("test bus");
    std::string address_;
    QProcess daemon_;
};

// A stand-in program on `bus`, running until the object goes; made once it
// has taken the name `service` on the bus.
class BusProgram {
public:
    BusProgram(const PrivateBus& bus, const QString& program, const QStringList& arguments,
               const QString& service) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
        EXPECT_TRUE(process_.waitForStarted());
        EXPECT_TRUE(eventually([&] { return bus.has(service); }))
            << "the stand-in did not take the name " << service.toStdString();
    }
    ~BusProgram() {
        process_.kill();
        process_.waitForFinished();
    }
    BusProgram(const BusProgram&) = delete;
    BusProgram& operator=(const BusProgram&) = delete;

private:
    QProcess process_;
};

// The stand-in file manager, started on `bus` by the test.
class StandIn {
public:
    // With `answer_when`, it answers only once that file exists.
    StandIn(const PrivateBus& bus, const std::string& record, const std::string& answer_when = {})
        : program_(bus, VC_FILE_MANAGER_STANDIN, arguments(record, answer_when),
                   file_manager_service) {}

private:
    static QStringList arguments(const std::string& record, const std::string& answer_when) {
        QStringList arguments{QString::fromStdString(record)};
        if (!answer_when.empty())
            arguments.push_back(QString::fromStdString(answer_when));
        return arguments;
    }

    BusProgram program_;
};

// Reads a record file, each line one item; empty when it does not exist.
inline std::vector<std::string> recorded(const std::string& path) {
    if (!std::filesystem::exists(path))
        return {};
    return lines_of(read_file(path));
}

} // namespace bus_testing
