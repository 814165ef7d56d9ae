// What the desktop hears of a job beside the window: the notification at
// its end while the user is in another program, sent to a stand-in
// notification server on a session bus of the test's own, and its progress
// on the task bar entry, heard by a listener on that bus. The real window,
// ffprobe and ffmpeg.
//
// The window's session bus is the one that DBUS_SESSION_BUS_ADDRESS names
// when it first needs one, and Qt keeps that connection for the whole
// process: each test that starts a bus needs a process of its own, as ctest
// gives it.

#include "job_fixture.h"
#include "private_bus.h"
#include "window/desktop_notice.h"
#include "window/file_manager.h"

#include <optional>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantMap>

namespace {

using namespace job_testing;
using namespace bus_testing;

// The rule and the body, apart from any bus.

struct RuleCase {
    std::string name;
    bool several_files;
    std::chrono::milliseconds ran;
    bool program_active;
    bool notifies;
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class NoticeRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NoticeRules, OnlyWhileTheUserIsElsewhereAndOnlyForABatchOrALongJob) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(worth_a_notification(c.several_files, c.ran, c.program_active), c.notifies);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, NoticeRules,
    ::testing::Values(RuleCase{"short_batch", true, 2s, false, true},
                      RuleCase{"short_single_file", false, 9s, false, false},
                      RuleCase{"single_file_of_ten_seconds", false, 10s, false, false},
                      RuleCase{"single_file_beyond_ten_seconds", false, 10001ms, false, true},
                      RuleCase{"batch_while_active", true, 2s, true, false},
                      RuleCase{"long_single_file_while_active", false, 60s, true, false}),
    [](const auto& p) { return p.param.name; });

struct BodyCase {
    std::string name;
    std::string message;
    bool markup;
    std::string body;
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class NoticeBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(NoticeBodies, TheFirstLineAsWritten) {
    const BodyCase& c = GetParam();
    EXPECT_EQ(str(notification_body(q(c.message), c.markup)), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NoticeBodies,
    ::testing::Values(BodyCase{"batch_success",
                               "Conversion completed successfully!\n4 files converted.", false,
                               "Conversion completed successfully!"},
                      BodyCase{"one_line", "An error occurred: Download failed.", true,
                               "An error occurred: Download failed."},
                      BodyCase{"markup_escaped", "An error occurred: <b>a & \"b\"</b>.mp4\n\nlog",
                               true,
                               "An error occurred: &lt;b&gt;a &amp; &quot;b&quot;&lt;/b&gt;.mp4"},
                      BodyCase{"plain_kept", "An error occurred: <b>a & b</b>.mp4\nlog", false,
                               "An error occurred: <b>a & b</b>.mp4"}),
    [](const auto& p) { return p.param.name; });

// The whole way, from the window's Convert to the bus.

const std::string app_id = "org.example.VideoConverter";

// One call that the stand-in notification server recorded, and what it
// holds.
QJsonObject call_at(const std::vector<std::string>& calls, std::size_t i) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(calls.at(i))).object();
}
std::string text(const QJsonObject& call, const char* key) {
    return str(call[key].toString());
}
qint64 number(const QJsonObject& call, const char* key) {
    return call[key].toInteger();
}
std::vector<std::string> strings(const QJsonObject& call, const char* key) {
    std::vector<std::string> items;
    for (const QJsonValue& item : call[key].toArray())
        items.push_back(str(item.toString()));
    return items;
}
std::string object_text(const QJsonObject& call, const char* key) {
    return QJsonDocument(call[key].toObject()).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<QJsonObject> notify_calls(const std::vector<std::string>& calls) {
    std::vector<QJsonObject> notified;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (text(call_at(calls, i), "method") == "Notify")
            notified.push_back(call_at(calls, i));
    return notified;
}

class EndNotice : public Job {
protected:
    // The window's own D-Bus calls that wait for an answer.
    std::size_t unanswered() const { return gui.findChildren<QDBusPendingCallWatcher*>().size(); }

    // A notification server on the bus, answering GetCapabilities with
    // `capabilities` (comma-separated); with `answer_when`, only once that
    // file exists.
    void serve(const std::string& capabilities, const std::string& answer_when = {}) {
        QStringList arguments{q(server_record), q(capabilities)};
        if (!answer_when.empty())
            arguments.push_back(q(answer_when));
        server.emplace(bus, VC_NOTIFICATION_SERVER_STANDIN, arguments, notifications_service);
    }

    std::vector<QJsonObject> notified() const { return notify_calls(recorded(server_record)); }

    // Two short clips, or the first and a file that is no video, converted
    // into "out".
    void convert_batch(bool one_fails) {
        make_clip(dir / "src/a.mp4", {.seconds = 0.3});
        if (one_fails)
            write_file(dir / "src/b.mp4", "not a video\n");
        else
            make_clip(dir / "src/b.mp4", {.seconds = 0.3});
        gui.choose_sources({q(dir / "src/a.mp4"), q(dir / "src/b.mp4")});
        gui.output_dir_path_label->setText(q(dir / "out"));
        gui.convert_button->click();
        ASSERT_TRUE(finish());
    }

    PrivateBus bus{dir};
    // The window's session bus is this one: it connects on first use.
    EnvOverride session{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
    const std::string server_record = dir / "notifications.log";
    std::optional<BusProgram> server;
};

struct ServerCase {
    std::string name;
    std::string capabilities;
    bool one_fails;
    std::string summary;
    std::string body;
    bool action;
    friend void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }
};

class EndNotices : public EndNotice, public ::testing::WithParamInterface<ServerCase> {};

// While the end message is still open, the notification is out: the
// message's title and first line, the program's name, icon and desktop
// entry, and "Show in Folder" for the files written where the server
// offers actions.
TEST_P(EndNotices, TellTheEndMessageWhileItIsShown) {
    const ServerCase& c = GetParam();
    serve(c.capabilities);
    bool out_while_shown = false;
    on_dialog = [&](const DialogCall&) {
        out_while_shown = run_until([&] { return !notified().empty(); }, 30s);
    };
    convert_batch(c.one_fails);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), c.summary);
    EXPECT_TRUE(out_while_shown);
    const std::vector<std::string> calls = recorded(server_record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(text(call_at(calls, 0), "method"), "GetCapabilities");
    const QJsonObject notice = call_at(calls, 1);
    EXPECT_EQ(text(notice, "method"), "Notify");
    EXPECT_EQ(text(notice, "app_name"), "Video Converter");
    EXPECT_EQ(number(notice, "replaces_id"), 0);
    EXPECT_EQ(text(notice, "app_icon"), app_id);
    EXPECT_EQ(text(notice, "summary"), c.summary);
    EXPECT_EQ(text(notice, "body"), c.body);
    EXPECT_EQ(object_text(notice, "hints"), "{\"desktop-entry\":\"" + app_id + "\"}");
    EXPECT_EQ(number(notice, "expire_timeout"), -1);
    const std::vector<std::string> actions =
        c.action ? std::vector<std::string>{"show-in-folder", "Show in Folder"}
                 : std::vector<std::string>{};
    EXPECT_EQ(strings(notice, "actions"), actions);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, EndNotices,
    ::testing::Values(ServerCase{"success_with_actions", "actions,body", false, "Success",
                                 "Conversion completed successfully!", true},
                      ServerCase{"success_without_actions", "body,body-markup", false, "Success",
                                 "Conversion completed successfully!", false},
                      ServerCase{"failure", "actions,body,body-markup", true, "Error",
                                 "An error occurred: 1 of 2 files could not be converted.", false}),
    [](const auto& p) { return p.param.name; });

// The notification's "Show in Folder" shows the files written as the
// Success message's button does; an ActionInvoked from anyone but the
// server that shows the notification does nothing.
TEST_F(EndNotice, ShowInFolderShowsTheFilesWritten) {
    const std::string file_manager_record = dir / "file_manager.log";
    StandIn file_manager(bus, file_manager_record);
    serve("actions");
    convert_batch(false);
    ASSERT_TRUE(run_until([&] { return !notified().empty() && unanswered() == 0; }));
    const auto id = static_cast<uint>(number(notified().front(), "id"));

    QDBusMessage spoof = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                    notifications_service, "ActionInvoked");
    spoof << id << QStringLiteral("show-in-folder");
    ASSERT_TRUE(bus.connection().send(spoof));
    QDBusMessage press =
        QDBusMessage::createMethodCall(notifications_service, "/org/freedesktop/Notifications",
                                       notifications_service, "PressAction");
    press << id << QStringLiteral("show-in-folder");
    ASSERT_EQ(bus.connection().call(press).type(), QDBusMessage::ReplyMessage);

    const std::vector<std::string> outputs{str(file_uri(q(dir / "out/a_DR_compatible.mov"))),
                                           str(file_uri(q(dir / "out/b_DR_compatible.mov")))};
    ASSERT_TRUE(run_until([&] { return recorded(file_manager_record).size() >= 2; }, 30s));
    ASSERT_TRUE(run_until([&] { return unanswered() == 0; }, 30s));
    EXPECT_EQ(recorded(file_manager_record), outputs);
}

// While the window is the active one, the user sees the end message: no
// notification. Once the window is left, the next batch's end is told.
TEST_F(EndNotice, NoneWhileTheWindowIsActive) {
    serve("actions");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(run_until([&] { return QApplication::activeWindow() == &window; }, 10s));
    convert_batch(true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].call.kind, Kind::error);

    window.hide();
    ASSERT_TRUE(run_until([] { return QApplication::activeWindow() == nullptr; }, 10s));
    for (const char* name : {"src/a.mp4", "src/b.mp4"})
        std::filesystem::remove(dir / name);
    convert_batch(false);
    ASSERT_TRUE(run_until([&] { return !notified().empty(); }, 30s));
    EXPECT_EQ(recorded(server_record).size(), 2u) << "GetCapabilities and Notify, once";
    EXPECT_EQ(text(notified().front(), "summary"), "Success");
}

// A server that takes its time to answer holds nothing up: the end
// message shows and the job ends meanwhile; the notification follows once
// the server answers.
TEST_F(EndNotice, ASlowServerHoldsNothingUp) {
    const std::string answer_now = dir / "answer now";
    serve("actions", answer_now);
    bool asked_while_shown = false;
    on_dialog = [&](const DialogCall&) {
        asked_while_shown = run_until([&] { return !recorded(server_record).empty(); }, 30s);
    };
    convert_batch(false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(asked_while_shown);
    EXPECT_TRUE(gui.convert_button->isEnabled()) << "the job has ended";
    EXPECT_EQ(unanswered(), 1u) << "GetCapabilities is still waiting";
    EXPECT_TRUE(notified().empty());

    write_file(answer_now, "");
    ASSERT_TRUE(run_until([&] { return !notified().empty() && unanswered() == 0; }, 30s));
    EXPECT_EQ(text(notified().front(), "summary"), "Success");
}

// Without a notification server on the bus, or with a bus that cannot be
// reached, the job ends as it always does, and no call of the window's is
// left waiting.
TEST_F(EndNotice, WithoutAServerNothingHappens) {
    convert_batch(false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(str(seen[0].call.title), "Success");
    EXPECT_TRUE(run_until([&] { return unanswered() == 0; }, 30s));
    EXPECT_FALSE(bus.has(notifications_service));
}

// The threads of this process by name; one that ends meanwhile is left out.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        try {
            names.push_back(lines_of(read_file(task.path() / "comm")).at(0));
        } catch (const std::exception&) {
            continue;
        }
    }
    return names;
}

// Jobs with no session bus to be heard on.
class SessionWithoutBus : public Job {
protected:
    // Two short clips converted into "out", to the Success message.
    void convert_two_clips() {
        make_clip(dir / "src/a.mp4", {.seconds = 0.3});
        make_clip(dir / "src/b.mp4", {.seconds = 0.3});
        gui.choose_sources({q(dir / "src/a.mp4"), q(dir / "src/b.mp4")});
        gui.output_dir_path_label->setText(q(dir / "out"));
        gui.convert_button->click();
        ASSERT_TRUE(finish());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(str(seen[0].call.title), "Success");
    }
};

// A session that names no bus: the window does not even start Qt's D-Bus
// thread, nor has libdbus start a bus of its own.
TEST_F(SessionWithoutBus, WithoutASessionBusTheJobsTouchNoDBus) {
    EnvOverride address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EnvOverride runtime_dir("XDG_RUNTIME_DIR", nullptr);
    convert_two_clips();
    EXPECT_THAT(thread_names(), ::testing::Not(::testing::Contains("QDBusConnection")));
}

// A bus named but not there: nothing waits on it. (Out of the
// ThreadSanitizer run with the other notification tests: Qt starts its D-Bus
// thread for it.)
class EndNoticeWithoutBus : public SessionWithoutBus {};

TEST_F(EndNoticeWithoutBus, NothingHappens) {
    const std::string no_bus = "unix:path=" + dir / "no-bus";
    EnvOverride session("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str());
    convert_two_clips();
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_TRUE(gui.findChildren<QDBusPendingCallWatcher*>().isEmpty());
}

// What a dock hears: Update signals of com.canonical.Unity.LauncherEntry.
struct Update {
    std::string path;
    std::string app_uri;
    double progress;
    bool visible;
};

class LauncherListener : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit LauncherListener(const QDBusConnection& bus) {
        QDBusConnection(bus).connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                     "Update", this, SLOT(update(QString, QVariantMap)));
    }
    std::vector<Update> updates;

public slots:
    void update(const QString& app_uri, const QVariantMap& properties) {
        updates.push_back({str(message().path()), str(app_uri),
                           properties.value("progress", -1.0).toDouble(),
                           properties.value("progress-visible", false).toBool()});
    }
};

class TaskBarProgress : public EndNotice {
protected:
    // The bus has taken the listener's match rule once a call made after
    // it has been answered.
    void SetUp() override {
        EndNotice::SetUp();
        ASSERT_TRUE(bus.connection().interface()->isServiceRegistered("org.freedesktop.DBus"));
    }

    // Every Update came from the program's own path, for its desktop file;
    // the first shows the bar empty, each later one a step of at least a
    // percent, and the last one takes the progress away.
    void expect_followed_and_cleared() {
        ASSERT_TRUE(run_until(
            [&] { return !listener.updates.empty() && !listener.updates.back().visible; }, 30s));
        const std::vector<Update>& updates = listener.updates;
        ASSERT_GE(updates.size(), 3u) << "the progress was not followed";
        EXPECT_TRUE(updates.front().visible);
        EXPECT_EQ(updates.front().progress, 0.0);
        for (std::size_t i = 0; i < updates.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(updates[i].path, "/org/example/VideoConverter/LauncherEntry");
            EXPECT_EQ(updates[i].app_uri, "application://" + app_id + ".desktop");
            EXPECT_EQ(updates[i].visible, i + 1 < updates.size());
            EXPECT_GE(updates[i].progress, 0.0);
            EXPECT_LE(updates[i].progress, 1.0);
            if (i > 0 && updates[i].visible) {
                EXPECT_GE(std::abs(updates[i].progress - updates[i - 1].progress), 0.01);
            }
        }
        EXPECT_LE(updates.size(), 103u) << "one Update a percent at the most";
    }

    LauncherListener listener{bus.connection()};
};

TEST_F(TaskBarProgress, FollowsABatchAndIsClearedAtItsEnd) {
    make_clip(dir / "src/a.mp4", {.seconds = 3});
    make_clip(dir / "src/b.mp4", {.seconds = 3});
    gui.choose_sources({q(dir / "src/a.mp4"), q(dir / "src/b.mp4")});
    gui.output_dir_path_label->setText(q(dir / "out"));
    gui.convert_button->click();
    ASSERT_TRUE(finish());
    ASSERT_EQ(seen.size(), 1u);
    expect_followed_and_cleared();
}

TEST_F(TaskBarProgress, IsClearedWhenTheJobIsCancelled) {
    make_long_clip(dir / "src/long.mp4");
    choose(dir / "src/long.mp4", dir / "out");
    gui.convert_button->click();
    ASSERT_TRUE(
        run_until([&] { return listener.updates.size() >= 2 && gui.progress->value() > 0.05; }));
    gui.cancel_button->click();
    ASSERT_TRUE(finish());
    expect_followed_and_cleared();
}

} // namespace

#include "desktop_notice_test.moc"
