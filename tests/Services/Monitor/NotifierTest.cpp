/*
 * Follows notifications from a posted alert or notice to the callback that a click on them
 * triggers. The first tests use a recording server inside the process, where ids and signals are
 * under the test's control. The later ones use the freedesktop server class over a private session
 * bus, with a fake notification server at the other end or none at all. Since bus traffic arrives
 * asynchronously, those tests poll with `eventually` before they look at the results.
 */
#include "Services/Monitor/Notifier.h"

#include "Services/Processes/AgentController.h"
#include "Services/Settings/AppSettings.h"
#include "Support/NotificationBus.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSettings>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using test::FakeNotificationServer;
using Member = Notifier::Member;

namespace {

const QString kLabel = QStringLiteral("Claude Code \u00B7 shop");
const Member kAgent {4242, 1'750'000'000};

// A server inside the test: records requests and hands out ids.
class RecordingServer final : public NotificationServer {
public:
    Permission permission() const override { return Permission::granted; }
    // Answers before returning. Ids count from 1, so the request at index 0 has id 1, and the
    // tests emit signals with these numbers.
    void notify(const Request& request, std::function<void(std::optional<quint32>)> posted) override
    {
        requests.append(request);
        posted(quint32(requests.size()));
    }
    QStringList actionKeys(qsizetype index) const
    {
        QStringList keys;
        for (const auto& action : requests.at(index).actions)
            keys << action.first;
        return keys;
    }
    QList<Request> requests;
};

// What the callbacks were called with, in order.
struct Clicks {
    // The callbacks keep a pointer to this object, so it has to stay where it is for as long as
    // clicks can arrive.
    explicit Clicks(Notifier& notifier)
    {
        notifier.onOpen = [this](const Member& m) { calls << QStringLiteral("open %1/%2").arg(m.pid).arg(m.startSec); };
        notifier.onResume
            = [this](const Member& m) { calls << QStringLiteral("resume %1/%2").arg(m.pid).arg(m.startSec); };
        notifier.onOpenHistory = [this] { calls << QStringLiteral("history"); };
    }
    QStringList calls;
};

TEST(NotifierTest, UserInfoRoundTripsTheAgent)
{
    EXPECT_EQ(Notifier::agent(Notifier::userInfo(kAgent)), kAgent);
    // An agent is a pid together with its start time, so one without the other identifies nobody.
    EXPECT_EQ(Notifier::agent({{"pid", 1}}), std::nullopt);
    // A pid given as a string is refused, not converted.
    EXPECT_EQ(Notifier::agent({{"pid", "1"}, {"startSec", 2}}), std::nullopt);
    // Numbers may arrive as doubles, and the start time must survive beyond 32 bits.
    EXPECT_EQ(Notifier::agent({{"pid", 1.0}, {"startSec", quint64(1) << 40}}), (Member {1, quint64(1) << 40}));
}

TEST(NotifierTest, ContentsAndClicks)
{
    // In the alerts below, the first flag offers the resume button and the second makes a click
    // open the history. The history wins over the agent: the budget alert names one, yet the click
    // does not open it. A resumable alert without an agent still shows its button, but there is
    // nobody to resume, so no callback runs.
    struct Case {
        const char* name;
        UserAlert alert;
        QStringList actions; // offered buttons
        QString clicked; // the action the user picks
        QStringList calls;
    };
    const QString open = QStringLiteral("open 4242/1750000000");
    const QString resume = QStringLiteral("resume 4242/1750000000");
    const QList<Case> cases {
        {"history alert about an agent opens the history", {"Budget", "80%", kAgent, false, true}, {"default"},
            "default", {"history"}},
        {"resumable alert: the button resumes", {"Paused", "b", kAgent, true, false}, {"default", "resume"}, "resume",
            {resume}},
        {"resumable alert: the body opens", {"Paused", "b", kAgent, true, false}, {"default", "resume"}, "default",
            {open}},
        {"resumable without an agent does nothing", {"Paused", "b", std::nullopt, true, false}, {"resume"}, "resume",
            {}},
        {"plain alert", {"Weekly", "b", std::nullopt, false, false}, {}, "default", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        Notifier notifier(server);
        Clicks clicks(notifier);
        notifier.post(c.alert);
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_EQ(server.requests[0].title, c.alert.title);
        EXPECT_EQ(server.requests[0].body, c.alert.body);
        EXPECT_EQ(server.actionKeys(0), c.actions);
        // Each case has a server of its own, so the one posted request has id 1.
        Q_EMIT server.actionInvoked(1, c.clicked);
        EXPECT_EQ(clicks.calls, c.calls);
    }
}

// A name holding bidirectional controls does not reorder the notice.
TEST(NotifierTest, NoticesReadAsWritten)
{
    RecordingServer server;
    Notifier notifier(server);
    // The override U+202E, the marks U+061C and U+200F and the isolate U+2066 are invisible but
    // change the direction in which text is displayed. They are removed from the title and the
    // body alike, and the visible letters stay in order.
    notifier.post(UserAlert {QStringLiteral("Phone answered \u202Eevil\u061C"), QStringLiteral("\u200FAllowed\u2066"),
        std::nullopt, false, false});
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].title, QStringLiteral("Phone answered evil"));
    EXPECT_EQ(server.requests[0].body, QStringLiteral("Allowed"));
}

TEST(NotifierTest, NoticesNeverOfferResumeAndEveryPostIsNew)
{
    RecordingServer server;
    Notifier notifier(server);
    Clicks clicks(notifier);
    const AgentEventCenter::Notice notice {kAgent, AgentEventKind::stop, kLabel, QStringLiteral("Done")};
    notifier.post(notice);
    // The same notice again makes a second request and does not replace or swallow the first.
    notifier.post(notice);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.actionKeys(1), QStringList {"default"});

    Q_EMIT server.actionInvoked(2, QStringLiteral("resume")); // an action it does not offer
    Q_EMIT server.actionInvoked(2, QStringLiteral("default"));
    Q_EMIT server.actionInvoked(99, QStringLiteral("default")); // another application's notification
    Q_EMIT server.closed(1);
    Q_EMIT server.actionInvoked(1, QStringLiteral("default")); // already closed
    // Of the four clicks only one counts: an action that was offered, on a notification that was
    // posted here and is still open.
    EXPECT_EQ(clicks.calls, QStringList {"open 4242/1750000000"});
}

// The real road: a notification server on a private session bus, the event
// centre's notice and a "Resume" alert for a real agent whose child the
// controller paused; the server's "resume" action thaws it.
TEST(NotifierTest, SessionBusPostsAndResumesARealAgent)
{
    RUN_ON_PRIVATE_BUS();
    test::TempHome home;
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    FreedesktopNotificationServer desktop;
    Notifier notifier(desktop);
    Clicks clicks(notifier);

    AgentController::Environment environment = AgentController::Environment::live();
    environment.currentUID = quint32(::geteuid());
    AgentController controller(environment);
    // The shell runs `sleep` in the background and then waits, so it stays alive as the parent and
    // the agent has a child to pause.
    test::SpawnedGroup agentProcess {
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("/bin/sleep 300 & wait")}};
    ProcessTable table;
    // Repeated because the child appears a moment after the shell starts, and carries the shell's
    // name until it has become `sleep`. The snapshot of the last attempt stays in `table` and is
    // used below.
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        const QList<qint32> children = table.descendants(agentProcess.pid());
        return children.size() == 1 && table.entry(children[0])->name == QLatin1String("sleep");
    }));
    const qint32 child = table.descendants(agentProcess.pid()).first();
    const Member agent {agentProcess.pid(), table.entry(agentProcess.pid())->startSec};
    controller.pause(agent.pid, table);
    // `T` is the state of a stopped process. The signal takes effect asynchronously, hence the
    // wait.
    ASSERT_TRUE(test::eventually([&] { return test::processState(child) == 'T'; }));
    // Keeps the recording callback and adds the real resume behind it, so one click is both logged
    // and carried out.
    const auto resumeAgent = notifier.onResume;
    notifier.onResume = [&](const Member& member) {
        resumeAgent(member);
        controller.resume(member.pid);
    };

    // Settings live in a file under the temporary home, so the user's own are neither read nor
    // changed.
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    settings.setNotifyEnabled(true);
    AgentEventCenter centre(settings);
    centre.post = [&notifier](const AgentEventCenter::Notice& notice) { notifier.post(notice); };
    AgentEventCenter::Agent row;
    row.member = agent;
    row.label = kLabel;
    // An input event makes the centre post its notice through the callback set above. It goes out
    // before the alert on the next line, which is why it is expected at index 0.
    centre.handleHook(AgentEventKind::input, row, QDateTime::currentDateTimeUtc());
    notifier.post(UserAlert {kLabel, QStringLiteral("Paused by you"), agent, true, false});

    ASSERT_TRUE(test::eventually([&] { return server.notifications.size() == 2; }));
    EXPECT_EQ(desktop.permission(), NotificationServer::Permission::granted);
    const FakeNotificationServer::Notification waiting = server.notifications[0];
    EXPECT_EQ(waiting.appName, QStringLiteral("Pomarel"));
    // Zero asks the server for a new notification instead of replacing an earlier one.
    EXPECT_EQ(waiting.replacesId, 0u);
    EXPECT_EQ(waiting.summary, kLabel);
    EXPECT_EQ(waiting.body, QStringLiteral("Waiting for your answer"));
    // On the bus, actions are one flat list in which each key is followed by its label.
    EXPECT_EQ(waiting.actions, (QStringList {"default", "Open"}));
    const FakeNotificationServer::Notification paused = server.notifications[1];
    EXPECT_EQ(paused.summary, kLabel);
    EXPECT_EQ(paused.actions, (QStringList {"default", "Open", "resume", "Resume"}));

    // A forged signal from another peer on the bus is not the server's.
    QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // The id and the action are the real ones, so nothing but the sender tells this signal from a
    // genuine one.
    forged << paused.id << QStringLiteral("resume");
    forger.send(forged);
    // The ping travels behind the forged signal, so once it is answered the
    // signal has reached the notifier's connection, if it was routed there.
    forger.call(QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    // Runs what is queued, so that the empty list below means the signal was ignored and not just
    // still waiting.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(clicks.calls.isEmpty());
    EXPECT_EQ(test::processState(child), 'T');
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    // The same id and action as the forged signal, this time sent by the server itself.
    server.invokeAction(paused.id, QStringLiteral("resume"));
    ASSERT_TRUE(test::eventually([&] { return !clicks.calls.isEmpty(); }));
    EXPECT_EQ(clicks.calls, QStringList {QStringLiteral("resume %1/%2").arg(agent.pid).arg(agent.startSec)});
    // `S` is a sleeping process, the normal state of `sleep` once it has been continued.
    EXPECT_TRUE(test::eventually([&] { return test::processState(child) == 'S'; }));
    EXPECT_FALSE(controller.isPaused(agent.pid));

    // The first notification still answers after the second was used, since each id leads to its
    // own agent and actions.
    server.invokeAction(waiting.id, QStringLiteral("default"));
    ASSERT_TRUE(test::eventually([&] { return clicks.calls.size() == 2; }));
    EXPECT_EQ(clicks.calls[1], QStringLiteral("open %1/%2").arg(agent.pid).arg(agent.startSec));
}

// Without a server on the bus, or without a bus, notifications are not
// available: posts are dropped and nothing waits for them.
TEST(NotifierTest, NoServerMeansNotAvailable)
{
    RUN_ON_PRIVATE_BUS();
    FreedesktopNotificationServer desktop;
    int dropped = 0;
    // The callback must run even when nothing can be posted, with no id, so that the caller learns
    // the outcome.
    desktop.notify({QStringLiteral("t"), QStringLiteral("b"), {}, true}, [&dropped](std::optional<quint32> id) {
        EXPECT_FALSE(id);
        ++dropped;
    });
    ASSERT_TRUE(test::eventually([&] { return dropped == 1; }));
    EXPECT_EQ(desktop.permission(), NotificationServer::Permission::unavailable);

    // No socket exists at this path, so the connection fails from the start and the permission is
    // known without waiting.
    FreedesktopNotificationServer noBus(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus")));
    EXPECT_EQ(noBus.permission(), NotificationServer::Permission::unavailable);
    Notifier notifier(noBus);
    // There is no result to check: the test passes if posting over a dead connection simply
    // returns.
    notifier.post(UserAlert {QStringLiteral("t"), QStringLiteral("b"), kAgent, true, false});
}

// A server that reads markup in bodies gets names escaped; one that does not
// gets them as they are.
TEST(NotifierTest, BodiesAreEscapedForMarkupServers)
{
    RUN_ON_PRIVATE_BUS();
    // `body-markup` in the capability list is what tells the client that this server would
    // interpret tags in a body.
    FakeNotificationServer server(
        {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("sound")});
    ASSERT_TRUE(server.registered());
    FreedesktopNotificationServer desktop;
    Notifier notifier(desktop);
    notifier.post(UserAlert {QStringLiteral("<i>a</i>"), QStringLiteral("Phone <b>\"x\" & y</b>'s"), {}, false, false});
    ASSERT_TRUE(test::eventually([&] { return server.notifications.size() == 1; }));
    // The summary is sent as written, because the markup capability concerns the body alone.
    EXPECT_EQ(server.notifications[0].summary, QStringLiteral("<i>a</i>"));
    // Only `<`, `>` and `&` are replaced. Both kinds of quotes stay as they are, since they have
    // no special meaning outside a tag.
    EXPECT_EQ(server.notifications[0].body, QStringLiteral("Phone &lt;b&gt;\"x\" &amp; y&lt;/b&gt;'s"));
    EXPECT_EQ(server.notifications[0].hints.value(QStringLiteral("sound-name")).toString(),
        QStringLiteral("message-new-instant"));
}

} // namespace
