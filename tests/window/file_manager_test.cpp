// Showing the converted file in the file manager: ShowItems of a stand-in
// org.freedesktop.FileManager1 on a session bus of the test's own, or the
// folder through the desktop's URL handler when there is no such service.
// A handler of file:// URLs of the test's own records what it was asked to
// open: Qt's offscreen platform launches nothing itself (xdg-open is the
// desktop platforms' business).

#include "job_fixture.h"
#include "private_bus.h"
#include "window/file_manager.h"

#include <cstdlib>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <sys/stat.h>

namespace {

using namespace job_testing;
using namespace bus_testing;

bool events_until(const std::function<bool()>& done) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// Where the tests put the output; the temporary folder's own name needs
// no encoding.
std::string folder_uri(const TempDir& dir) {
    EXPECT_EQ(dir.path().find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789/-_."),
              std::string::npos);
    return "file://" + dir.path() + "/my%20videos";
}

// Takes the place of the desktop's handler of file:// URLs while it lives.
class UrlHandler : public QObject {
    Q_OBJECT
public:
    UrlHandler() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlHandler() override { QDesktopServices::unsetUrlHandler("file"); }
    UrlHandler(const UrlHandler&) = delete;
    UrlHandler& operator=(const UrlHandler&) = delete;

    std::vector<std::string> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(str(url.toString(QUrl::FullyEncoded))); }
};

class Opener : public InTempDir {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir("my videos", 0755), 0); }

    const std::string file_manager_record = dir / "file_manager.log";
    UrlHandler url_handler;
};

enum class Service { running, activatable, absent, no_bus };

struct OpenerCase {
    std::string name;
    Service service;
    std::string file_name;
    std::string encoded_name;
    friend void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }
};

class Opens : public Opener, public ::testing::WithParamInterface<OpenerCase> {};

TEST_P(Opens, TheFileInTheFileManagerOrElseItsFolder) {
    const OpenerCase& c = GetParam();
    const std::string file = dir / ("my videos/" + c.file_name);
    write_file(file, "a converted video");
    std::optional<PrivateBus> bus;
    if (c.service != Service::no_bus)
        bus.emplace(dir, c.service == Service::activatable, file_manager_record);
    std::optional<StandIn> stand_in;
    if (c.service == Service::running)
        stand_in.emplace(*bus, file_manager_record);
    const QDBusConnection connection =
        bus ? bus->connection() : QDBusConnection::connectToBus(q(dir / "no-bus"), "no bus");
    ASSERT_EQ(connection.isConnected(), bus.has_value());

    // The test ends only once the call has been answered, as the window
    // does: an unanswered call would outlive it.
    QObject owner;
    bool answered = false;
    show_in_file_manager(owner, {QFile::decodeName(QByteArray::fromStdString(file))}, connection,
                         [&answered] { answered = true; });
    ASSERT_TRUE(events_until([&] { return answered; })) << "no answer to ShowItems";

    if (c.service == Service::running || c.service == Service::activatable) {
        const std::vector<std::string> expected{folder_uri(dir) + "/" + c.encoded_name};
        ASSERT_TRUE(events_until([&] { return !recorded(file_manager_record).empty(); }))
            << "ShowItems never came";
        EXPECT_EQ(recorded(file_manager_record), expected);
        EXPECT_EQ(str(file_uri(QFile::decodeName(QByteArray::fromStdString(file)))), expected[0]);
        EXPECT_EQ(url_handler.opened, std::vector<std::string>{});
    } else {
        ASSERT_TRUE(events_until([&] { return !url_handler.opened.empty(); }))
            << "the folder was never opened";
        EXPECT_EQ(url_handler.opened, std::vector<std::string>{folder_uri(dir)});
        EXPECT_EQ(recorded(file_manager_record), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    ServicesAndNames, Opens,
    ::testing::Values(
        OpenerCase{"running", Service::running, "clip_DR_compatible.mov", "clip_DR_compatible.mov"},
        OpenerCase{"started_by_the_bus", Service::activatable, "clip_DR_compatible_1.mov",
                   "clip_DR_compatible_1.mov"},
        OpenerCase{"space", Service::running, "two words.mov", "two%20words.mov"},
        OpenerCase{"percent_and_hash", Service::running, "100% #1.mov", "100%25%20%231.mov"},
        OpenerCase{"outside_ascii", Service::running, "caf\xc3\xa9 \xe2\x9c\x93.mov",
                   "caf%C3%A9%20%E2%9C%93.mov"},
        OpenerCase{"no_file_manager_on_the_bus", Service::absent, "two words.mov", ""},
        OpenerCase{"no_bus", Service::no_bus, "100% #1.mov", ""}),
    [](const auto& p) { return p.param.name; });

// Several files of one folder are shown together, all selected, by a file
// manager that is slow to answer: the window's thread goes on meanwhile.
TEST_F(Opener, SeveralFilesAreShownTogetherWithoutWaitingForTheAnswer) {
    PrivateBus bus(dir, false, file_manager_record);
    StandIn stand_in(bus, file_manager_record, dir / "answer now");
    QStringList files;
    for (const char* name : {"clip2_DR_compatible.mov", "clip10_DR_compatible.mov"}) {
        write_file(dir / ("my videos/" + std::string(name)), "a converted video");
        files.push_back(q(dir / ("my videos/" + std::string(name))));
    }

    QObject owner;
    bool answered = false;
    show_in_file_manager(owner, files, bus.connection(), [&answered] { answered = true; });
    ASSERT_TRUE(events_until([&] { return recorded(file_manager_record).size() == 2; }));
    EXPECT_EQ(recorded(file_manager_record),
              (std::vector<std::string>{folder_uri(dir) + "/clip2_DR_compatible.mov",
                                        folder_uri(dir) + "/clip10_DR_compatible.mov"}));
    EXPECT_FALSE(answered) << "the file manager has not answered yet";

    write_file(dir / "answer now", "");
    ASSERT_TRUE(events_until([&] { return answered; }));
    EXPECT_EQ(url_handler.opened, std::vector<std::string>{});
}

// The whole way from the Success message's "Show in Folder": the file the
// job wrote, under the name it got ("_1"), is shown on the session bus.
TEST_F(Job, ShowInFolderShowsTheFileWrittenInTheFileManager) {
    ASSERT_EQ(::mkdir("my videos", 0755), 0);
    const std::string record = dir / "file_manager.log";
    PrivateBus bus(dir, false, record);
    StandIn stand_in(bus, record);
    // The window's session bus is this one: it connects on first use.
    EnvOverride session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    ASSERT_EQ(QDBusConnection::sessionBus().interface()->isServiceRegistered(file_manager_service),
              true);

    make_clip(dir / "src/clip.mp4", {.seconds = 0.5});
    write_file("my videos/clip_DR_compatible.mov", "an earlier output");
    dialogs.choose_show_in_folder = true;
    choose(dir / "src/clip.mp4", dir / "my videos");
    gui.convert_button->click();
    ASSERT_TRUE(finish());

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(
        str(seen[0].call.details).starts_with(dir / "my videos/clip_DR_compatible_1.mov ("));
    ASSERT_TRUE(events_until([&] { return !recorded(record).empty(); }));
    EXPECT_EQ(recorded(record),
              std::vector<std::string>{folder_uri(dir) + "/clip_DR_compatible_1.mov"});
    // The window's call is answered before the bus goes away.
    EXPECT_TRUE(
        events_until([&] { return window.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }));
}

} // namespace

#include "file_manager_test.moc"
