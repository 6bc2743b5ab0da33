// Answers from the phone over the loopback relay: routed by ask id to the
// store that holds the ask (a Claude Code hook held from a real hook client
// on the real socket, an agent plugin's ask on a recorded connection), one
// answerResult each, refusals in their order; a dialog read from an agent's
// screen in a real tmux pane; the Codex client's asks on a scripted app
// server.
#include "Services/Phone/PhoneAnswers.h"

#include "Platform/ProcFs.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/HookServer.h"
#include "Support/AskFakeConnection.h"
#include "Support/AskHookClient.h"
#include "Support/CodexDaemonHarness.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"
#include "Support/TestPaths.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pomarel;
using Choice = RelayMessage::AnswerChoice;

namespace {

const QByteArray bashRequest
    = R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},)"
      R"("transcript_path":"/tmp/t.jsonl","cwd":"/tmp"})";

QByteArray pluginPermission(const char* id)
{
    return QByteArray(R"({"pomarel":"opencode","event":"permission","payload":{"id":")") + id
        + R"(","permission":"bash","metadata":{"command":"npm test"},"always":["npm *"]}})";
}

const QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000);

struct Phone {
    test::PhoneBridgeFixture fixture;
    std::unique_ptr<PhoneAnswers> answers;
    QList<UserAlert>& alerts = fixture.alerts;
    int requests = 0;

    Phone()
    {
        fixture.ports.settings.setMobileRepliesEnabled(true);
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();
        answers = std::make_unique<PhoneAnswers>(bridge, fixture.ports.settings);
        // One fixed instant: the per-agent spacing never depends on speed.
        answers->now = [] { return clock; };
        bridge.requests().route(RelayMessage::Kind::answer,
            [this](const RelayMessage& message) { answers->handle(*message.get<RelayMessage::Answer>()); });
    }

    QString idOf(const AgentRow& row) { return fixture.bridge->agentIds().id(row.member()); }

    // The one result of an answer.
    RelayMessage::AnswerResult answer(
        const QString& id, const QString& askId, const Choice& choice, std::optional<QString> requestId = std::nullopt)
    {
        const QString request = requestId.value_or(QStringLiteral("answer-%1").arg(++requests));
        const qsizetype before = results().size();
        send(request, id, askId, choice);
        test::eventually([&] { return results().size() > before; }, 15000);
        const QList<RelayMessage::AnswerResult> all = results();
        EXPECT_EQ(all.size(), before + 1) << request.toStdString();
        return all.value(before);
    }

    void send(const QString& requestId, const QString& id, const QString& askId, const Choice& choice)
    {
        fixture.phoneSends(RelayMessage::Answer {requestId, id, askId, choice, double(clock.toSecsSinceEpoch())});
    }

    QList<RelayMessage::AnswerResult> results() { return fixture.receivedBodies<RelayMessage::AnswerResult>(); }
};

// The hook socket served as the application serves it: Claude Code's
// permission requests go to the bridge's ask store.
struct ServedHooks {
    QObject context;
    HookServer server;

    explicit ServedHooks(MobileBridge& bridge)
        : server(HookServer::defaultPath(), handlers(bridge), &context)
    { }
    static HookConnection::Handlers handlers(MobileBridge& bridge)
    {
        HookConnection::Handlers made;
        made.request = [&bridge](HookRequest request, std::shared_ptr<HookReplying> connection) {
            bridge.receiveAsk(request, connection);
        };
        return made;
    }
};

} // namespace

TEST(PhoneAnswers, EachAnswerReachesTheStoreThatHoldsItsAsk)
{
    Phone phone;
    MobileBridge& bridge = *phone.fixture.bridge;

    // A Claude Code agent whose hook holds its permission request on the socket.
    ServedHooks hooks(bridge);
    ASSERT_FALSE(hooks.server.start());
    QTemporaryDir folder;
    test::AskHookClient client(hooks.server.path(), bashRequest, folder.path());
    const qint32 pid = client.agent();
    phone.fixture.ports.home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid),
        QStringLiteral(R"({"pid":%1,"sessionId":"s1","kind":"interactive","version":"2.1.300"})").arg(pid).toUtf8());
    AgentRow claude;
    claude.pid = pid;
    claude.kind = AgentKind::claude;
    claude.startSec = ProcFs::startSecFromTicks(ProcFs::readStat(pid)->startTicks);
    claude.edit().cwd = QStringLiteral("/work/app");
    // An opencode agent whose plugin asks twice.
    AgentRow opencode;
    opencode.pid = 600;
    opencode.kind = AgentKind::opencode;
    opencode.startSec = 9;
    opencode.edit().cwd = QStringLiteral("/work/site");
    phone.fixture.ports.monitor->setAgents({claude, opencode});

    ASSERT_TRUE(test::eventually([&] { return bridge.hookAsks().current(claude.member()).has_value(); }));
    const QString hookAsk = bridge.hookAsks().current(claude.member())->askId;
    auto first = std::make_shared<test::AskFakeConnection>();
    auto second = std::make_shared<test::AskFakeConnection>();
    bridge.receivePluginAsk(AgentHookEvent::from(*JSONValue::parse(pluginPermission("r1"))).value(), opencode, first);
    bridge.receivePluginAsk(AgentHookEvent::from(*JSONValue::parse(pluginPermission("r2"))).value(), opencode, second);
    ASSERT_EQ(bridge.pluginAsks().held().size(), 2);
    const QString pluginAsk = bridge.pluginAsks().held()[0].plugin.ask.askId;
    const QString otherPluginAsk = bridge.pluginAsks().held()[1].plugin.ask.askId;

    // An id that names no agent is refused before any store is asked.
    EXPECT_EQ(
        phone.answer(QStringLiteral("AAAAAAAAAAAAAAAA"), pluginAsk, Choice::allow()).error, QStringLiteral("stale"));
    EXPECT_EQ(phone.answer(phone.idOf(opencode), pluginAsk, Choice::approvePlan(QStringLiteral("auto"))).error,
        QStringLiteral("invalid"));
    EXPECT_TRUE(first->replies.isEmpty());

    const RelayMessage::AnswerResult denied
        = phone.answer(phone.idOf(opencode), pluginAsk, Choice::deny(QStringLiteral("not now")));
    EXPECT_TRUE(denied.ok);
    EXPECT_FALSE(denied.error);
    EXPECT_EQ(first->replies.size(), 1);
    // The same agent's other ask within its second: counted against the agent.
    EXPECT_EQ(
        phone.answer(phone.idOf(opencode), otherPluginAsk, Choice::allow()).error, QStringLiteral("rate_limited"));
    EXPECT_TRUE(second->replies.isEmpty());

    const RelayMessage::AnswerResult allowed
        = phone.answer(phone.idOf(claude), hookAsk, Choice::allow(), QStringLiteral("hook-1"));
    EXPECT_TRUE(allowed.ok);
    ASSERT_TRUE(test::eventually([&] { return client.received().has_value(); }));
    EXPECT_EQ(*client.received(),
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
    // Answered already, and a request id seen before.
    EXPECT_EQ(phone.answer(phone.idOf(claude), hookAsk, Choice::allow()).error, QStringLiteral("stale"));
    EXPECT_EQ(phone.answer(phone.idOf(claude), hookAsk, Choice::allow(), QStringLiteral("hook-1")).error,
        QStringLiteral("stale"));
    // An ask id no store holds goes to the hook store, which does not know it.
    EXPECT_EQ(phone.answer(phone.idOf(claude), QStringLiteral("nobody-holds-this"), Choice::allow()).error,
        QStringLiteral("stale"));

    const auto& log = bridge.replyLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].label, claude.label());
    EXPECT_EQ(log[0].text, QStringLiteral("Allowed"));
    EXPECT_EQ(log[1].label, opencode.label());
    EXPECT_EQ(log[1].text, QStringLiteral("Denied: not now"));
    ASSERT_EQ(phone.alerts.size(), 2);
    EXPECT_EQ(phone.alerts[1],
        (UserAlert {QStringLiteral("Phone answered %1").arg(claude.label()), QStringLiteral("Allowed"), claude.member(),
            false, false}));

    phone.fixture.ports.settings.setMobileRepliesEnabled(false);
    EXPECT_EQ(phone.answer(phone.idOf(opencode), otherPluginAsk, Choice::allow()).error, QStringLiteral("off"));
    EXPECT_EQ(phone.results().size(), 9);
}

TEST(PhoneAnswers, DescribedForTheLog)
{
    const QString longMessage(300, QLatin1Char('m'));
    struct Case {
        Choice choice;
        QString text;
    };
    const QList<Case> cases {
        {Choice::allow(), QStringLiteral("Allowed")},
        {Choice::allowAlways(), QStringLiteral("Always allowed")},
        {Choice::deny(), QStringLiteral("Denied")},
        {Choice::deny(QStringLiteral("use yarn")), QStringLiteral("Denied: use yarn")},
        {Choice::deny(longMessage), QStringLiteral("Denied: ") + QString(111, QLatin1Char('m')) + QChar(0x2026)},
        {Choice::withAnswers({{{QStringLiteral("Red"), QStringLiteral("Blue")}, QStringLiteral("teal")},
             {{QStringLiteral("Yes")}, std::nullopt}}),
            QStringLiteral("Red, Blue, teal \u00B7 Yes")},
        {Choice::approvePlan(QStringLiteral("auto")), QStringLiteral("Approved the plan")},
        {Choice::keepPlanning(QStringLiteral("add tests")), QStringLiteral("Kept planning: add tests")},
        {Choice::unknownKind(QStringLiteral("later")), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhoneAnswers::describe(c.choice), c.text) << c.text.toStdString();
}

// A Codex approval request held by the client goes back to the server as
// the phone's decision; the result waits for the server to resolve it.
class PhoneAnswersCodex : public test::CodexDaemonHarness { };

TEST_F(PhoneAnswersCodex, AnAskOfTheCodexClientIsAnsweredThroughIt)
{
    Phone phone;
    CodexDaemon& codex = connected();
    phone.fixture.bridge->attach(codex);
    started(QStringLiteral("t"), QStringLiteral("active"));
    waits(QStringLiteral("t"));
    server.serverRequest(JSONValue("req-1"), QStringLiteral("item/commandExecution/requestApproval"),
        JSONValue::Object {
            {"threadId", "t"}, {"command", "ls"}, {"availableDecisions", JSONValue::Array {"accept", "decline"}}});
    ASSERT_TRUE(test::eventually([&] { return codex.held().size() == 1; }));
    const QString askId = codex.held()[0].codex.ask.askId;
    const AgentRow& row = rows.first();

    const qsizetype before = phone.results().size();
    phone.send(QStringLiteral("codex-1"), phone.idOf(row), askId, Choice::deny());
    ASSERT_TRUE(test::eventually([&] { return !server.responses().isEmpty(); }));
    EXPECT_EQ(server.responses().first().second, JSONValue(JSONValue::Object {{"decision", "decline"}}));
    server.notify(
        QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", "req-1"}});
    ASSERT_TRUE(test::eventually([&] { return phone.results().size() > before; }));
    EXPECT_EQ(phone.results().last(), (RelayMessage::AnswerResult {QStringLiteral("codex-1"), true, std::nullopt}));
    ASSERT_FALSE(phone.fixture.bridge->replyLog().isEmpty());
    EXPECT_EQ(phone.fixture.bridge->replyLog().first().label, row.label());
    EXPECT_EQ(phone.fixture.bridge->replyLog().first().text, QStringLiteral("Denied"));
}

namespace {

// A stand-in Gemini CLI in a private tmux pane, drawing its command dialog
// and taking it down `redrawAfter` seconds after a key; the phone paired
// over the loopback relay.
struct ScreenAgent {
    test::TmuxServer tmux;
    QTemporaryDir folder;
    QString keys = folder.filePath(QStringLiteral("keys.log"));
    std::optional<test::TmuxServer::Pane> pane;
    Phone phone;
    AgentRow gemini;

    // Empty when the pane shows the dialog, else why not.
    QString start(const QString& redrawAfter)
    {
        if (!tmux.isUsable())
            return QStringLiteral("needs tmux");
        pane = tmux.start({QStringLiteral("/usr/bin/python3"),
                              test::sourceDir() + QStringLiteral("/tests/Support/fake_dialog_agent.py"),
                              test::sourceDir() + QStringLiteral("/tests/Services/Asks/screens/gemini/command.txt"),
                              keys, redrawAfter},
            100, 30);
        if (!pane || !test::eventually([&] { return drawsDialog(); }))
            return QStringLiteral("the stand-in agent did not draw its dialog");
        gemini.pid = pane->process.pid;
        gemini.startSec = pane->process.startSec;
        gemini.kind = AgentKind::gemini;
        gemini.edit().tty = pane->tty.mid(5);
        gemini.edit().terminal = TerminalLocator::Tmux {tmux.socket(), pane->id, {}};
        gemini.status = AgentStatus::waiting;
        gemini.statusSince = QDateTime::currentDateTimeUtc().addSecs(-30);
        gemini.edit().cwd = QStringLiteral("/home/dev/shop");
        phone.fixture.ports.monitor->setAgents({gemini});
        return {};
    }

    bool drawsDialog() { return tmux.capture(pane->id).contains(QStringLiteral("Allow once")); }
    TerminalAsks& screens() { return phone.fixture.bridge->terminalAsks(); }
    // One look at the agent's screen, finished.
    void look()
    {
        const QFuture<void> look = screens().look(gemini, false);
        test::eventually([&] { return look.isFinished(); });
    }
    std::optional<RelayMessage::PendingAsk> offered()
    {
        test::eventually(
            [&] {
                look();
                return screens().current(gemini.member()).has_value();
            },
            15000);
        return screens().current(gemini.member());
    }
};

} // namespace

// A dialog drawn on an agent's screen is answered by pressing its key in the
// agent's pane.
TEST(PhoneAnswers, AScreenDialogIsAnsweredInTheAgentsPane)
{
    ScreenAgent agent;
    if (const QString missing = agent.start(QStringLiteral("0")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const auto ask = agent.offered();
    ASSERT_TRUE(ask);

    const RelayMessage::AnswerResult result
        = agent.phone.answer(agent.phone.idOf(agent.gemini), ask->askId, Choice::allow());
    EXPECT_TRUE(result.ok) << result.error.value_or(QString()).toStdString();
    EXPECT_TRUE(test::eventually([&] { return agent.tmux.capture(agent.pane->id).contains(QStringLiteral("answered")); }));
    EXPECT_EQ(agent.phone.fixture.bridge->replyLog().first().label, QStringLiteral("Gemini CLI \u00B7 shop"));
}

// An agent that takes its dialog down only seconds after the key: the phone
// is told its answer was typed, and the dialog, still drawn, is not offered
// to it again as a new ask.
TEST(PhoneAnswers, AScreenDialogSlowToRedrawIsReportedTyped)
{
    ScreenAgent agent;
    if (const QString missing = agent.start(QStringLiteral("20")); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const auto ask = agent.offered();
    ASSERT_TRUE(ask);

    const RelayMessage::AnswerResult result
        = agent.phone.answer(agent.phone.idOf(agent.gemini), ask->askId, Choice::allow());
    ASSERT_TRUE(result.ok) << result.error.value_or(QString()).toStdString();
    ASSERT_FALSE(agent.phone.fixture.bridge->replyLog().isEmpty());
    EXPECT_EQ(agent.phone.fixture.bridge->replyLog().first().text, QStringLiteral("Allowed"));

    ASSERT_TRUE(agent.drawsDialog()); // the agent has not redrawn yet
    agent.look();
    EXPECT_FALSE(agent.screens().current(agent.gemini.member()));
    EXPECT_TRUE(agent.drawsDialog()); // it was the answered dialog that the look saw
}

namespace {

// The ask the phone's latest snapshot shows for agent `id`, by its id; empty
// when the agent is shown without one, nothing before any snapshot shows it.
std::optional<QString> askShown(Phone& phone, const QString& id)
{
    const QList<RelayMessage::Snapshot> snapshots = phone.fixture.receivedBodies<RelayMessage::Snapshot>();
    for (auto snapshot = snapshots.crbegin(); snapshot != snapshots.crend(); ++snapshot) {
        for (const RelayMessage::Agent& agent : snapshot->agents) {
            if (agent.id == id)
                return agent.ask ? agent.ask->askId : QString();
        }
    }
    return std::nullopt;
}

} // namespace

// A stand-in Claude Code in a real pane answers its dialog in the terminal
// and leaves its permission hook waiting, as Claude Code does. Whether its
// session file shows that it moved on, or (a file that never says what the
// agent does) only its turn's stop event tells: the ask leaves the phone,
// the hook gets no decision, a late answer from the phone is stale, and the
// agent's next dialog is the one the phone is shown and answers. The start
// event of the turn, which comes before its dialog, ends nothing.
TEST(PhoneAnswers, AnAskAnsweredInTheTerminalLeavesThePhone)
{
    struct Case {
        const char* what;
        bool fileTells;
    };
    for (const Case& c : {Case {"the session file moves on", true}, Case {"the turn's stop event", false}}) {
        SCOPED_TRACE(c.what);
        test::TmuxServer tmux;
        if (!tmux.isUsable())
            GTEST_SKIP() << "needs tmux";
        Phone phone;
        MobileBridge& bridge = *phone.fixture.bridge;
        PortMonitor& monitor = *phone.fixture.ports.monitor;
        ServedHooks hooks(bridge);
        ASSERT_FALSE(hooks.server.start());
        QTemporaryDir output;
        QStringList argv {QStringLiteral("/usr/bin/python3"),
            test::sourceDir() + QStringLiteral("/tests/Support/fake_claude_dialog.py"),
            phone.fixture.ports.home.file(QStringLiteral(".claude/sessions")), hooks.server.path(), output.path()};
        if (!c.fileTells)
            argv.append(QStringLiteral("nostatus"));
        const auto pane = tmux.start(argv, 100, 30);
        ASSERT_TRUE(pane);
        ASSERT_TRUE(test::eventually([&] { return tmux.capture(pane->id).contains(QChar(0x276F)); }));
        AgentRow claude;
        claude.pid = pane->process.pid;
        claude.startSec = pane->process.startSec;
        claude.kind = AgentKind::claude;
        claude.edit().cwd = QStringLiteral("/work/app");
        monitor.setAgents({claude});
        const QString id = phone.idOf(claude);
        const auto press = [&](const QString& key) {
            tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane->id, key});
        };
        // The agent's hook hands the program an agent-event URL.
        QObject listening;
        int turns = 0;
        QObject::connect(&monitor, &PortMonitor::agentTurn, &listening, [&turns] { ++turns; });
        const auto event = [&](const char* kind) {
            monitor.handleAgentEvent(
                QUrl(QStringLiteral("pomarel://agent-event?e=%1&pid=%2").arg(QLatin1String(kind)).arg(claude.pid)));
        };
        const auto hookRead = [&](int dialog) -> std::optional<QByteArray> {
            QFile file(output.filePath(QStringLiteral("hook-%1").arg(dialog)));
            return file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
        };
        const auto held = [&]() -> QString {
            const auto ask = bridge.hookAsks().current(claude.member());
            return ask ? ask->askId : QString();
        };

        // The turn starts, and its dialog comes while the event's sender
        // may still be looked up.
        event("start");
        press(QStringLiteral("a"));
        ASSERT_TRUE(test::eventually([&] { return !held().isEmpty(); }, 20000))
            << tmux.capture(pane->id).toStdString();
        const QString first = held();
        ASSERT_TRUE(test::eventually([&] { return turns == 1; }, 20000));
        ASSERT_TRUE(test::eventually([&] { return askShown(phone, id) == first; }, 20000));
        EXPECT_EQ(held(), first) << "the start of its own turn ended the ask";

        // Answered at the computer; the hook stays and waits.
        press(QStringLiteral("1"));
        if (!c.fileTells) {
            ASSERT_TRUE(test::eventually([&] { return tmux.capture(pane->id).contains(QStringLiteral("Ran")); }));
            event("stop");
        }
        EXPECT_TRUE(test::eventually([&] { return askShown(phone, id) == QString(); }, 20000))
            << "the phone still shows the ask answered in the terminal";
        EXPECT_TRUE(bridge.hookAsks().held().isEmpty());
        EXPECT_TRUE(test::eventually([&] { return hookRead(1).has_value(); }, 20000));
        EXPECT_EQ(hookRead(1), QByteArray()) << "the hook is closed without a decision";
        EXPECT_EQ(phone.answer(id, first, Choice::allow()).error, QStringLiteral("stale"));

        // The next dialog is the one on the phone, and the phone answers it.
        const int turnsBefore = turns;
        event("start");
        press(QStringLiteral("a"));
        ASSERT_TRUE(test::eventually([&] { return !held().isEmpty(); }, 20000))
            << tmux.capture(pane->id).toStdString();
        const QString second = held();
        ASSERT_TRUE(test::eventually([&] { return turns > turnsBefore; }, 20000));
        EXPECT_NE(second, first);
        EXPECT_TRUE(test::eventually([&] { return askShown(phone, id) == second; }, 20000));
        const RelayMessage::AnswerResult allowed = phone.answer(id, second, Choice::allow());
        EXPECT_TRUE(allowed.ok) << allowed.error.value_or(QString()).toStdString();
        ASSERT_TRUE(test::eventually([&] { return hookRead(2).has_value(); }, 20000));
        EXPECT_EQ(*hookRead(2),
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
        press(QStringLiteral("q"));
    }
}
