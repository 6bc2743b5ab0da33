// Replies from the phone over the loopback relay: each gets one result; keys
// are pressed only after the fresh check that the agent still waits on a
// permission prompt and still holds its terminal (real tmux panes); a
// failed reply is logged and shown to the user through the desktop's
// notification server.
#include "Services/Phone/PhoneReplies.h"

#include "Platform/NotificationServer.h"
#include "Platform/ProcFs.h"
#include "Platform/ProcessHandle.h"
#include "Services/Monitor/Notifier.h"
#include "Services/Agents/OrcaCLI.h"
#include "Support/NotificationBus.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"
#include "Support/TmuxServer.h"

#include <QMutex>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QString orcaHandle = QStringLiteral("term_123e4567-e89b-12d3-a456-426614174000");

// Builds a row that waits on a prompt, by default a Claude agent in the Orca terminal above. The
// pid also goes into the working directory, so pid 101 gives "/work/shop101" and rows for
// different pids differ there too.
AgentRow waitingAgent(qint32 pid, AgentKind kind = AgentKind::claude,
    TerminalLocator terminal = TerminalLocator(TerminalLocator::Orca {orcaHandle}))
{
    AgentRow row;
    row.pid = pid;
    // A fixed start time that belongs to no real process. A test that uses live processes has to
    // overwrite it with the real one, since pid and start time together identify a process.
    row.startSec = 1'750'000'000;
    row.kind = kind;
    row.edit().cwd = QStringLiteral("/work/shop%1").arg(pid);
    row.status = AgentStatus::waiting;
    row.edit().terminal = terminal;
    return row;
}

// Connects a paired phone to the reply handler and plays the phone's side. Members are destroyed
// in reverse order, so the handler goes before the fixture whose bridge and settings it was built
// with. The route set in the constructor captures this, so an instance has to stay where it was
// built.
struct Phone {
    test::PhoneBridgeFixture fixture;
    std::unique_ptr<PhoneReplies> replies;
    QList<UserAlert>& alerts = fixture.alerts;
    // What each agent's session says it waits for, by pid.
    std::shared_ptr<QHash<qint32, QString>> waitingFor = std::make_shared<QHash<qint32, QString>>();
    // Taken once in whole seconds, so each reply of one instance carries the same time.
    double ts = double(QDateTime::currentSecsSinceEpoch());
    // Numbers the requests: the first is "reply-1", the next "reply-2". Results are matched by
    // this id, so it must not repeat within one instance.
    int requests = 0;

    Phone()
    {
        fixture.ports.settings.setMobileRepliesEnabled(true);
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();
        replies = std::make_unique<PhoneReplies>(bridge, fixture.ports.settings);
        // Stands in for reading the agent's session. The map is captured as a shared pointer, so
        // an entry a test inserts later is seen at the next probe. A pid without an entry reads as
        // "approve Bash", a permission prompt; "answer question" makes it a question.
        replies->probe.session = [words = waitingFor](qint32 pid) -> std::optional<ClaudeSession> {
            ClaudeSession session;
            session.pid = pid;
            session.sessionId = QStringLiteral("s");
            session.status = ClaudeSession::Status::waiting;
            session.waitingFor = words->value(pid, QStringLiteral("approve Bash"));
            return session;
        };
        replies->probe.orca = {};
        bridge.requests().route(RelayMessage::Kind::reply,
            [this](const RelayMessage& message) { replies->handle(*message.get<RelayMessage::Reply>()); });
    }

    void show(const QList<AgentRow>& rows) { fixture.ports.monitor->setAgents(rows); }
    QString idOf(const AgentRow& row) { return fixture.bridge->agentIds().id(row.member()); }

    // The one result of a reply.
    RelayMessage::ReplyResult reply(const QString& id, const QString& action = QStringLiteral("allow"))
    {
        const QString requestId = QStringLiteral("reply-%1").arg(++requests);
        fixture.phoneSends(RelayMessage::Reply {requestId, id, action, std::nullopt, ts});
        QList<RelayMessage::ReplyResult> results;
        test::eventually(
            [&] {
                results = fixture.receivedBodies<RelayMessage::ReplyResult>();
                // The fixture's list can still hold results of earlier replies, so those with
                // other ids are dropped on each poll.
                results.removeIf([&](const auto& result) { return result.requestId != requestId; });
                return !results.isEmpty();
            },
            15000);
        EXPECT_EQ(results.size(), 1) << requestId.toStdString();
        return results.value(0);
    }
};

} // namespace

TEST(PhoneReplies, RefusalsBeforeAnyKey)
{
    Phone phone;
    // A tmux locator in place of an Orca one, which is what leads to "no_terminal" below although
    // the agent waits on a permission.
    const AgentRow inTmux = waitingAgent(101, AgentKind::claude,
        TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), std::nullopt}));
    const AgentRow gemini = waitingAgent(102, AgentKind::gemini);
    const AgentRow asking = waitingAgent(103);
    phone.waitingFor->insert(103, QStringLiteral("answer question"));
    AgentRow idle = waitingAgent(104);
    idle.status = AgentStatus::idle;
    phone.show({inTmux, gemini, asking, idle});
    int typed = 0;
    // Counts calls and reports success at once, so a reply that slipped past the checks would show
    // both as an ok result and in the count.
    phone.replies->sendToTerminal = [&](const QString&, const TerminalInput&, const PhoneReplies::Confirm&) {
        ++typed;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    };

    struct Case {
        const char* what;
        QString id;
        QString action;
        QString error;
    };
    // The expected errors also fix which check wins. The asking agent gets "not_permission" for
    // "allow" and "text" but "unsupported" for "press", so an unknown action is refused as such
    // even while a question is open.
    const QList<Case> cases {
        {"a tmux pane", phone.idOf(inTmux), QStringLiteral("allow"), QStringLiteral("no_terminal")},
        {"Gemini allows", phone.idOf(gemini), QStringLiteral("allow"), QStringLiteral("unsupported")},
        {"Gemini denies", phone.idOf(gemini), QStringLiteral("deny"), QStringLiteral("unsupported")},
        {"a question", phone.idOf(asking), QStringLiteral("allow"), QStringLiteral("not_permission")},
        {"free text", phone.idOf(asking), QStringLiteral("text"), QStringLiteral("not_permission")},
        {"an idle agent", phone.idOf(idle), QStringLiteral("deny"), QStringLiteral("not_waiting")},
        {"an id never given", QStringLiteral("AAAAAAAAAAAAAAAA"), QStringLiteral("allow"),
            QStringLiteral("unknown_agent")},
        {"another action", phone.idOf(asking), QStringLiteral("press"), QStringLiteral("unsupported")},
    };
    for (const Case& c : cases) {
        const RelayMessage::ReplyResult result = phone.reply(c.id, c.action);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
    EXPECT_EQ(typed, 0);
    // The two refusals of the question are logged; one alert within 5 s.
    const auto& log = phone.fixture.bridge->replyLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].text, QStringLiteral("Refused"));
    EXPECT_EQ(log[0].label, asking.label());
    ASSERT_EQ(phone.alerts.size(), 1);
    EXPECT_EQ(phone.alerts[0].title, QStringLiteral("A phone tried to answer %1 — refused").arg(asking.label()));

    phone.fixture.ports.settings.setMobileRepliesEnabled(false);
    // The same agent and action gave "not_permission" above; with the setting off, "disabled"
    // comes first.
    EXPECT_EQ(phone.reply(phone.idOf(asking)).error, QStringLiteral("disabled"));
}

// Keys go only to a terminal whose foreground is the agent itself: an agent
// whose shell runs another program in the foreground gets nothing.
TEST(PhoneReplies, KeysOnlyWhileTheAgentHoldsItsTerminal)
{
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "needs tmux";
    // Here sleep is the pane's own process, so it holds the terminal itself.
    const auto own = tmux.start({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    // An interactive bash has job control: it puts each command in a process group of its own and
    // makes that group the terminal's foreground. The two flags keep the user's startup files out.
    const auto shell = tmux.start(
        {QStringLiteral("/bin/bash"), QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")});
    ASSERT_TRUE(own && shell);
    tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), shell->id,
        QStringLiteral("exec 2>/dev/null; sleep 600"), QStringLiteral("Enter")});
    // The keys are only queued when send-keys returns, so wait until the job has started. If the
    // shell's group is 500 and its sleep runs in 501, tpgid is 501 and differs from pgid 500. A
    // tpgid of -1 means no foreground group, hence the check for a positive value.
    ASSERT_TRUE(test::eventually([&] {
        const auto stat = ProcFs::readStat(shell->process.pid);
        return stat && stat->tpgid > 0 && stat->tpgid != stat->pgid;
    })) << "the shell's job holds the terminal";

    Phone phone;
    AgentRow holding = waitingAgent(own->process.pid);
    holding.startSec = own->process.startSec;
    holding.edit().tty = own->tty;
    AgentRow behind = waitingAgent(shell->process.pid);
    behind.startSec = shell->process.startSec;
    behind.edit().tty = shell->tty;
    // Same pid and terminal but a start time one second off, as when a pid has been reused by
    // another process.
    AgentRow otherStart = holding;
    otherStart.startSec -= 1;
    phone.show({holding, behind, otherStart});

    QMutex lock;
    QStringList typed;
    phone.replies->sendToTerminal
        = [&](const QString& handle, const TerminalInput& input, const PhoneReplies::Confirm& confirm) {
              // The job outlives this call, so handle, input and confirm are copied. The list and
              // its lock are captured by reference and shared with the test's thread.
              return runInBackground([&, handle, input, confirm]() -> std::optional<QString> {
                  // Confirming comes right before the typing, and a refusal becomes the reply's
                  // error with nothing recorded.
                  if (std::optional<QString> refused = confirm())
                      return refused;
                  QMutexLocker locked(&lock);
                  typed.append(handle + u' ' + input.value);
                  return std::nullopt;
              });
          };

    EXPECT_EQ(phone.reply(phone.idOf(behind)).error, QStringLiteral("no_terminal"));
    // This scope releases the lock before the next reply; if it were still held, the background
    // job would block on it and the reply would time out.
    EXPECT_EQ(phone.reply(phone.idOf(otherStart)).error, QStringLiteral("no_terminal"));
    {
        QMutexLocker locked(&lock);
        EXPECT_TRUE(typed.isEmpty());
    }
    const RelayMessage::ReplyResult allowed = phone.reply(phone.idOf(holding));
    EXPECT_TRUE(allowed.ok);
    EXPECT_FALSE(allowed.error);
    {
        QMutexLocker locked(&lock);
        // "allow" arrives as the input "1", after the handle and a space.
        EXPECT_EQ(typed, QStringList {orcaHandle + QStringLiteral(" 1")});
    }
    const auto& log = phone.fixture.bridge->replyLog();
    // One entry after three replies: the two "no_terminal" refusals left none.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].text, QStringLiteral("Allowed"));
    EXPECT_FALSE(log[0].error);
    ASSERT_EQ(phone.alerts.size(), 1);
    EXPECT_EQ(phone.alerts[0].title, QStringLiteral("Phone replied to %1").arg(holding.label()));

    // A prompt that turned into a question by the time of typing.
    phone.waitingFor->insert(holding.pid, QStringLiteral("answer question"));
    // This agent was answered a moment ago. Forgetting that lets the second reply be judged by its
    // prompt, not by the gate's record of the first.
    phone.fixture.bridge->replyValidator().gate.lastPerTarget.clear();
    EXPECT_EQ(phone.reply(phone.idOf(holding), QStringLiteral("deny")).error, QStringLiteral("not_permission"));
    QMutexLocker locked(&lock);
    EXPECT_EQ(typed.size(), 1);
}

// Without Orca's tool the reply fails: logged, and the user is told through
// the desktop's notification server.
TEST(PhoneReplies, WithoutOrcaTheReplyFails)
{
    if (OrcaCLI::url())
        GTEST_SKIP() << "Orca's tool is installed here";
    // Comes before the server and its client are created, so that both use the private bus and not
    // the user's desktop.
    RUN_ON_PRIVATE_BUS();
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    FreedesktopNotificationServer desktop;
    Notifier notifier(desktop);

    Phone phone;
    // Sends alerts through the real notifier. The notifier is declared before the phone, so it
    // outlives this callback.
    phone.fixture.bridge->postAlert = [&](const UserAlert& alert) { notifier.post(alert); };
    const AgentRow row = waitingAgent(201);
    phone.show({row});

    const RelayMessage::ReplyResult result = phone.reply(phone.idOf(row), QStringLiteral("deny"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Orca not found"));
    const auto& log = phone.fixture.bridge->replyLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].label, row.label());
    // The text keeps the answer the user chose even though it never reached the agent; the failure
    // is in the error field.
    EXPECT_EQ(log[0].text, QStringLiteral("Denied"));
    EXPECT_EQ(log[0].error, QStringLiteral("Orca not found"));
    // The notification crosses the bus asynchronously, so it may arrive after the reply's result.
    ASSERT_TRUE(test::eventually([&] { return !server.notifications.isEmpty(); }));
    EXPECT_EQ(server.notifications[0].summary, QStringLiteral("Phone reply to %1 failed").arg(row.label()));
    EXPECT_EQ(server.notifications[0].body, QStringLiteral("Orca not found"));
}
