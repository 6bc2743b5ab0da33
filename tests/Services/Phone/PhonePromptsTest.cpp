// Prompts from the phone over the loopback relay, answered by the
// application's handlers: each gets one promptResult; a prompt is typed only
// into a running Claude Code agent of its own session that shows no dialog,
// checked again before it is pasted and before it is submitted; a text
// holding escape sequences or control characters is refused, never typed as
// another text.
#include "Services/Phone/PhonePrompts.h"

#include "Platform/ProcFs.h"
#include "Services/Phone/PhoneHandlers.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/TmuxPromptAdapter.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/RelayRecordPrint.h"
#include "Support/SpawnedGroup.h"
#include "Support/TestPaths.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <atomic>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

using Status = ClaudeSession::Status;

} // namespace

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace pomarel {

void PrintTo(const PhonePrompts::Sent& sent, std::ostream* out)
{
    *out << sent.label.toStdString() << ": " << sent.text.toStdString() << " ("
         << (sent.problem ? rawValue(*sent.problem).toStdString() : "typed") << ")";
}

} // namespace pomarel

namespace {

// What the agents' session files and Orca panes say, read on worker threads.
struct Readings {
    QMutex lock;
    QHash<qint32, ClaudeSession> sessions;
    QHash<QString, OrcaAgentState> panes;
    // After this many reads of a session, it shows a dialog.
    std::optional<int> dialogAfter;
    int reads = 0;
    // The read of a session with this number (from 1) waits for `resume`.
    std::optional<int> holdRead;
    int started = 0;
    QSemaphore resume;

    void setSession(qint32 pid, std::optional<Status> status, const QString& sessionId = QStringLiteral("s1"))
    {
        QMutexLocker locked(&lock);
        ClaudeSession session;
        session.pid = pid;
        session.sessionId = sessionId;
        session.status = status;
        sessions.insert(pid, session);
    }
    void dropSession(qint32 pid)
    {
        QMutexLocker locked(&lock);
        sessions.remove(pid);
    }
    void setPane(const QString& key, OrcaAgentState::Phase phase)
    {
        QMutexLocker locked(&lock);
        OrcaAgentState state;
        state.phase = phase;
        panes.insert(key, state);
    }
};

// A terminal that records what it was given; it can hold the typing until
// released, change the world just before the last check, and as the text is
// submitted. Its screen shows an agent's input line, which holds the text
// from the paste until it is submitted; a blind one cannot be read.
class RecordingAdapter final : public PromptAdapter {
public:
    mutable QMutex lock;
    mutable QStringList typed;
    mutable QString line;
    mutable std::atomic<int> sends {0};
    mutable QSemaphore release;
    bool holds = false;
    bool blind = false;
    std::function<void()> beforeConfirm;
    std::function<void()> onSubmit;

    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override { return std::nullopt; }
    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override
    {
        ++sends;
        if (holds)
            release.tryAcquire(1, 30000); // a failed test never leaves it stuck
        if (beforeConfirm)
            beforeConfirm();
        {
            QMutexLocker locked(&lock);
            line = text;
        }
        if (const std::optional<PromptBlock> reason = confirm())
            return reason;
        if (onSubmit)
            onSubmit();
        QMutexLocker locked(&lock);
        line.clear();
        typed.append(text);
        return std::nullopt;
    }
    std::optional<QString> screen() const override
    {
        if (blind)
            return std::nullopt;
        QMutexLocker locked(&lock);
        const QString rule(20, QChar(0x2500));
        return rule + QStringLiteral("\n\u276F ") + line + u'\n' + rule;
    }

    QStringList typedNow() const
    {
        QMutexLocker locked(&lock);
        return typed;
    }
};

// A stand-in agent: a real process, so that the checks of /proc see it run
// and end.
struct StandIn {
    std::unique_ptr<test::SpawnedGroup> process;
    AgentRow row;
};

StandIn standIn()
{
    StandIn agent {std::make_unique<test::SpawnedGroup>(QStringList {"/bin/sleep", "600"}), {}};
    const auto stat = ProcFs::readStat(agent.process->pid());
    agent.row.pid = agent.process->pid();
    agent.row.startSec = stat ? ProcFs::startSecFromTicks(stat->startTicks) : 0;
    agent.row.kind = AgentKind::claude;
    agent.row.edit().cwd = QStringLiteral("/work/shop");
    agent.row.status = AgentStatus::ready;
    agent.row.edit().claudeSessionId = QStringLiteral("s1");
    return agent;
}

struct Phone {
    test::PhoneBridgeFixture fixture;
    std::shared_ptr<Readings> readings = std::make_shared<Readings>();
    // The computer's clock as the gate sees it, in seconds since 1970; the
    // phone stamps its prompts with the same clock.
    std::shared_ptr<std::atomic<double>> clock
        = std::make_shared<std::atomic<double>>(double(QDateTime::currentSecsSinceEpoch()));
    PromptValidator::Target target = PromptBlock::noTerminal;
    PhoneHandlers handlers;
    QList<PhonePrompts::Sent> sent;
    int requests = 0;

    // The application's handlers on a connected bridge, with stand-in
    // readings, clock and terminal.
    Phone()
    {
        fixture.ports.settings.setMobileChatEnabled(true);
        fixture.ports.settings.setMobilePromptsEnabled(true);
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();

        PhonePrompts::Environment environment;
        environment.probe.session = [readings = readings](qint32 pid) -> std::optional<ClaudeSession> {
            QMutexLocker locked(&readings->lock);
            if (readings->holdRead && ++readings->started == *readings->holdRead) {
                locked.unlock();
                readings->resume.tryAcquire(1, 30000); // a failed test never leaves it stuck
                locked.relock();
            }
            if (!readings->sessions.contains(pid))
                return std::nullopt;
            ClaudeSession session = readings->sessions.value(pid);
            if (readings->dialogAfter && ++readings->reads > *readings->dialogAfter)
                session.status = Status::waiting;
            return session;
        };
        environment.probe.orca = [readings = readings](const QString& key) -> std::optional<OrcaAgentState> {
            QMutexLocker locked(&readings->lock);
            return readings->panes.contains(key) ? std::optional(readings->panes.value(key)) : std::nullopt;
        };
        environment.alive = &ProcFs::isRunning;
        environment.now = [clock = clock] { return QDateTime::fromMSecsSinceEpoch(qint64(*clock * 1000), Qt::UTC); };
        environment.submitWait = 3s;
        PhoneConversations::Environment conversations = PhoneConversations::Environment::live();
        conversations.target = [this](const AgentRow&) { return target; };
        handlers = PhoneHandlers::install(
            bridge, *fixture.ports.monitor, fixture.ports.settings, std::move(conversations), std::move(environment));
        handlers.prompts->onPrompt = [this, logged = handlers.prompts->onPrompt](const PhonePrompts::Sent& prompt) {
            sent.append(prompt);
            logged(prompt);
        };
    }

    void show(const QList<AgentRow>& rows) { fixture.ports.monitor->setAgents(rows); }
    QString idOf(const AgentRow& row) { return fixture.bridge->agentIds().id(row.member()); }
    void advance(double seconds) { *clock = *clock + seconds; }

    // Sends a prompt and returns its request id; `ts` in place of now.
    QString send(const QString& id, const QString& text, std::optional<QString> requestId = std::nullopt,
        std::optional<double> ts = std::nullopt)
    {
        const QString request = requestId.value_or(QStringLiteral("prompt-%1").arg(++requests));
        fixture.phoneSends(RelayMessage::Prompt {request, id, text, ts.value_or(double(*clock))});
        return request;
    }
    // The results of `requestId` the phone got so far.
    QList<RelayMessage::PromptResult> resultsOf(const QString& requestId)
    {
        QList<RelayMessage::PromptResult> results = fixture.receivedBodies<RelayMessage::PromptResult>();
        results.removeIf([&](const auto& result) { return result.requestId != requestId; });
        return results;
    }
    // The next result of `requestId`, and the only one: the phone may send
    // the same id again, and gets one answer each time.
    RelayMessage::PromptResult prompt(const QString& id, const QString& text,
        std::optional<QString> requestId = std::nullopt, std::optional<double> ts = std::nullopt)
    {
        const qsizetype before = requestId ? resultsOf(*requestId).size() : 0;
        return resultOf(send(id, text, requestId, ts), before);
    }
    RelayMessage::PromptResult resultOf(const QString& requestId, qsizetype before = 0)
    {
        test::eventually([&] { return resultsOf(requestId).size() > before; }, 15000);
        // A second answer would be here by now: every later request is
        // answered after this one.
        const auto results = resultsOf(requestId);
        EXPECT_EQ(results.size(), before + 1) << requestId.toStdString();
        return results.value(before);
    }
};

RelayMessage::PromptResult refused(const QString& requestId, const QString& error)
{
    return {requestId, false, error, std::nullopt};
}

RelayMessage::PromptResult typed(const QString& requestId, bool queued)
{
    return {requestId, true, std::nullopt, queued ? std::optional(true) : std::nullopt};
}

} // namespace

// Every refusal before typing: one result with its code, nothing typed,
// nothing logged. The cases run in order against one agent; none reaches the
// rate limits, which count only prompts about to be typed.
TEST(PhonePrompts, RefusalsBeforeTyping)
{
    Phone phone;
    StandIn agent = standIn();
    const auto adapter = std::make_shared<RecordingAdapter>();
    phone.target = std::shared_ptr<const PromptAdapter>(adapter);
    const AgentRow ready = agent.row;
    AgentRow codex = ready;
    codex.kind = AgentKind::codex;
    AgentRow waiting = ready;
    waiting.status = AgentStatus::waiting;
    AgentRow inOrca = ready;
    inOrca.edit().orcaPaneKey = QStringLiteral("tab-1:pane-1");
    phone.readings->setPane(*inOrca.orcaPaneKey(), OrcaAgentState::Phase::blocked);
    phone.show({ready});
    const QString id = phone.idOf(ready);

    struct Case {
        const char* what;
        AgentRow row;
        std::optional<Status> session;
        QString sessionId; // empty: no session file
        QString requestId;
        QString text;
        double age; // how far the phone's stamp lags
        QString error;
        bool terminal = true;
    };
    const QString s1 = QStringLiteral("s1");
    const QList<Case> cases {
        {"a shell command", ready, Status::idle, s1, "r-shell", "  !rm -rf ~", 0, "invalid_text"},
        {"nothing but escape sequences", ready, Status::idle, s1, "r-escapes", "\x1b[200~\x1b[31m\x1b[201~", 0,
            "invalid_text"},
        {"a direction override", ready, Status::idle, s1, "r-bidi", "fix \u202eit", 0, "invalid_text"},
        {"a colour sequence", ready, Status::idle, s1, "r-colour", "hello \x1b[31mred\x1b[0m", 0, "invalid_text"},
        {"an interrupt inside", ready, Status::idle, s1, "r-interrupt", "stop\x03now", 0, "invalid_text"},
        {"an id seen before", ready, Status::idle, s1, "r-shell", "fix it", 0, "duplicate"},
        {"a stamp 61 s old", ready, Status::idle, s1, "r-stale", "fix it", 61, "stale"},
        {"a stamp 61 s ahead", ready, Status::idle, s1, "r-ahead", "fix it", -61, "stale"},
        {"a Codex agent", codex, Status::idle, s1, "r-codex", "fix it", 0, "unknown_agent"},
        {"a waiting row", waiting, Status::idle, s1, "r-waiting", "fix it", 0, "in_dialog"},
        {"a session in a dialog", ready, Status::waiting, s1, "r-dialog", "fix it", 0, "in_dialog"},
        {"an Orca pane asking", inOrca, Status::idle, s1, "r-orca", "fix it", 0, "in_dialog"},
        {"no session file", ready, std::nullopt, {}, "r-nofile", "fix it", 0, "unknown_state"},
        {"a session without a status", ready, std::nullopt, s1, "r-nostatus", "fix it", 0, "unknown_state"},
        {"another session", ready, Status::idle, "s2", "r-other", "fix it", 0, "unknown_state"},
        {"no terminal", ready, Status::idle, s1, "r-noterm", "fix it", 0, "no_terminal", false},
    };
    for (const Case& c : cases) {
        phone.show({c.row});
        if (c.sessionId.isEmpty())
            phone.readings->dropSession(agent.row.pid);
        else
            phone.readings->setSession(agent.row.pid, c.session, c.sessionId);
        phone.target = c.terminal ? PromptValidator::Target(adapter) : PromptValidator::Target(PromptBlock::noTerminal);
        EXPECT_EQ(phone.prompt(id, c.text, c.requestId, double(*phone.clock) - c.age), refused(c.requestId, c.error))
            << c.what;
    }
    EXPECT_EQ(
        phone.prompt(QStringLiteral("no-such-agent"), QStringLiteral("fix it")).error, QStringLiteral("unknown_agent"));
    EXPECT_EQ(adapter->sends, 0);
    EXPECT_TRUE(phone.sent.isEmpty());
    EXPECT_TRUE(phone.fixture.bridge->replyLog().isEmpty());

    // A switch that is off refuses before the id is looked at, so the same id
    // goes through once both are on.
    phone.show({ready});
    phone.readings->setSession(agent.row.pid, Status::idle);
    phone.target = PromptValidator::Target(adapter);
    struct Off {
        bool chat;
        bool prompts;
        QString requestId;
    };
    for (const Off& off : {Off {false, true, "r-chat-off"}, Off {true, false, "r-prompts-off"}}) {
        phone.advance(3);
        phone.fixture.ports.settings.setMobileChatEnabled(off.chat);
        phone.fixture.ports.settings.setMobilePromptsEnabled(off.prompts);
        EXPECT_EQ(phone.prompt(id, QStringLiteral("fix it"), off.requestId),
            refused(off.requestId, QStringLiteral("disabled")));
        phone.fixture.ports.settings.setMobileChatEnabled(true);
        phone.fixture.ports.settings.setMobilePromptsEnabled(true);
        EXPECT_EQ(phone.prompt(id, QStringLiteral("fix it"), off.requestId), typed(off.requestId, false));
    }
    EXPECT_EQ(adapter->typedNow().join(u'|'), QStringLiteral("fix it|fix it"));
}

// What changes between the checks and the typing is caught by the last check
// the terminal makes: nothing is typed, the phone hears why, and the attempt
// is logged. An agent already gone when typing would start is never handed
// to the terminal.
TEST(PhonePrompts, TheLastCheckStopsTyping)
{
    Phone phone;
    const auto adapter = std::make_shared<RecordingAdapter>();
    phone.target = std::shared_ptr<const PromptAdapter>(adapter);

    struct Case {
        const char* what;
        std::function<void(Phone&, StandIn&)> meanwhile;
        QString error;
    };
    const QList<Case> cases {
        {"the agent exits", [](Phone&, StandIn& agent) { agent.process->kill(); }, "unknown_agent"},
        {"a permission dialog opens",
            [](Phone& phone, StandIn& agent) { phone.readings->setSession(agent.row.pid, Status::waiting); },
            "in_dialog"},
        {"the session file goes", [](Phone& phone, StandIn& agent) { phone.readings->dropSession(agent.row.pid); },
            "unknown_state"},
        {"a new session starts",
            [](Phone& phone, StandIn& agent) {
                phone.readings->setSession(agent.row.pid, Status::idle, QStringLiteral("s2"));
            },
            "unknown_state"},
    };
    for (const Case& c : cases) {
        StandIn agent = standIn();
        phone.show({agent.row});
        phone.readings->setSession(agent.row.pid, Status::idle);
        {
            QMutexLocker locked(&adapter->lock);
            adapter->line.clear(); // each agent's own terminal: nothing left in it
        }
        adapter->beforeConfirm = [&] { c.meanwhile(phone, agent); };
        const QString request = phone.send(phone.idOf(agent.row), QStringLiteral("deploy"));
        EXPECT_EQ(phone.resultOf(request), refused(request, c.error)) << c.what;
        ASSERT_FALSE(phone.sent.isEmpty()) << c.what;
        EXPECT_EQ(phone.sent.last(), (PhonePrompts::Sent {agent.row.label(), "deploy", promptBlockFromRaw(c.error)}))
            << c.what;
    }
    EXPECT_EQ(adapter->sends, cases.size());
    EXPECT_TRUE(adapter->typedNow().isEmpty());
    // Each attempt is in the reply log, newest first, with why it failed.
    const auto& log = phone.fixture.bridge->replyLog();
    ASSERT_EQ(log.size(), cases.size());
    EXPECT_EQ(log.first().error, explanation(PromptBlock::unknownState));
    EXPECT_EQ(log.last().error, explanation(PromptBlock::unknownAgent));

    adapter->beforeConfirm = {};
    StandIn gone = standIn();
    phone.show({gone.row});
    phone.readings->setSession(gone.row.pid, Status::idle);
    gone.process->kill();
    const QString request = phone.send(phone.idOf(gone.row), QStringLiteral("deploy"));
    EXPECT_EQ(phone.resultOf(request), refused(request, QStringLiteral("unknown_agent")));
    EXPECT_EQ(adapter->sends, cases.size()) << "a gone agent's terminal is not touched";
    EXPECT_EQ(phone.sent.size(), cases.size());
}

// One prompt per agent is typed at a time, and the gate spaces an agent's
// prompts 2 s apart by the computer's clock.
TEST(PhonePrompts, OnePromptAtATimeAndTwoSecondsApart)
{
    Phone phone;
    const auto adapter = std::make_shared<RecordingAdapter>();
    adapter->holds = true;
    phone.target = std::shared_ptr<const PromptAdapter>(adapter);
    StandIn agent = standIn();
    phone.show({agent.row});
    phone.readings->setSession(agent.row.pid, Status::busy);
    const QString id = phone.idOf(agent.row);

    const QString first = phone.send(id, QStringLiteral("first"));
    ASSERT_TRUE(test::eventually([&] { return adapter->sends == 1; }));
    phone.advance(3);
    EXPECT_EQ(phone.prompt(id, QStringLiteral("second")).error, QStringLiteral("rate_limited"))
        << "the first one is still being typed";
    EXPECT_TRUE(phone.resultsOf(first).isEmpty());
    adapter->release.release();
    EXPECT_EQ(phone.resultOf(first), typed(first, true));

    phone.advance(1);
    adapter->release.release(2);
    EXPECT_EQ(phone.prompt(id, QStringLiteral("third")).error, QStringLiteral("rate_limited"))
        << "1 s after the last admitted one";
    phone.advance(1.5);
    const QString fourth = phone.send(id, QStringLiteral("fourth"));
    EXPECT_EQ(phone.resultOf(fourth), typed(fourth, true));
    EXPECT_EQ(adapter->typedNow().join(u'|'), QStringLiteral("first|fourth"));
    EXPECT_EQ(phone.sent.size(), 2);
}

// Two prompts that came together are judged by the time they came: however
// long reading the agent's state takes for one of them, only one is typed.
TEST(PhonePrompts, PromptsThatCameTogetherAreSpacedByTheirArrival)
{
    Phone phone;
    const auto adapter = std::make_shared<RecordingAdapter>();
    phone.target = std::shared_ptr<const PromptAdapter>(adapter);
    StandIn agent = standIn();
    phone.show({agent.row});
    phone.readings->setSession(agent.row.pid, Status::idle);
    phone.readings->holdRead = 1;
    const QString id = phone.idOf(agent.row);

    const QStringList requests {phone.send(id, QStringLiteral("one")), phone.send(id, QStringLiteral("two"))};
    const auto answered = [&] {
        return int(phone.resultsOf(requests[0]).size() + phone.resultsOf(requests[1]).size());
    };
    ASSERT_TRUE(test::eventually([&] { return answered() == 1; }));
    // The other one's reading ends well after the gate's spacing.
    phone.advance(3);
    phone.readings->resume.release();
    ASSERT_TRUE(test::eventually([&] { return answered() == 2; }));
    QStringList outcomes;
    for (const QString& request : requests)
        outcomes.append(phone.resultsOf(request).value(0).error.value_or(QStringLiteral("ok")));
    outcomes.sort();
    EXPECT_EQ(outcomes, (QStringList {QStringLiteral("ok"), QStringLiteral("rate_limited")}));
    EXPECT_EQ(adapter->typedNow().size(), 1);
}

namespace {

// A pane whose stand-in agent turns bracketed paste on and writes all it
// reads to a file.
struct AgentPane {
    test::TmuxServer::Pane pane;
    AgentRow row;
    QString received;
};

std::optional<AgentPane> agentPane(test::TmuxServer& server, const QStringList& argv, const QString& received)
{
    const auto pane = server.start(argv);
    if (!pane)
        return std::nullopt;
    AgentRow row;
    row.pid = pane->process.pid;
    row.startSec = pane->process.startSec;
    row.kind = AgentKind::claude;
    row.status = AgentStatus::ready;
    row.edit().claudeSessionId = QStringLiteral("s1");
    row.edit().tty = pane->tty;
    row.edit().terminal = TerminalLocator(TerminalLocator::Tmux {server.socket(), pane->id, std::nullopt});
    return AgentPane {*pane, row, received};
}

// A stand-in agent's prompt: an input line that sends its text on Enter
// ("takes") or keeps it there ("keeps"); all it reads goes to a file.
std::optional<AgentPane> promptAgent(test::TmuxServer& server, const QString& mode = QStringLiteral("takes"))
{
    const QString received = server.folder() + QStringLiteral("/received");
    std::optional<AgentPane> agent = agentPane(server,
        {QStringLiteral("/usr/bin/python3"), test::sourceDir() + QStringLiteral("/tests/Support/fake_prompt_agent.py"),
            received, mode},
        received);
    if (agent && !test::eventually([&] { return server.capture(agent->pane.id).contains(QChar(0x276F)); }))
        return std::nullopt;
    return agent;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

PromptValidator::Target tmuxAdapter(const test::TmuxServer& server, const AgentPane& agent)
{
    return std::make_shared<const TmuxPromptAdapter>(
        server.tmux(), server.socket(), agent.pane.id, agent.pane.tty, agent.row.member(), KeyTerminals::runner(10s));
}

} // namespace

// Typed into a real pane: an idle agent's prompt is answered ok, a busy
// one's ok and queued; a text holding escape sequences, paste markers or
// control characters is refused and nothing of it reaches the terminal, and
// the log holds the text as typed.
TEST(PhonePrompts, TypesIntoTheAgentsPaneOnlyTextItCanTake)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "needs tmux";
    Phone phone;
    const auto agent = promptAgent(server);
    ASSERT_TRUE(agent);
    phone.target = tmuxAdapter(server, *agent);
    phone.show({agent->row});
    const QString id = phone.idOf(agent->row);

    phone.readings->setSession(agent->row.pid, Status::idle);
    const QString idle = phone.send(id, QStringLiteral("add a test\r\n\r\n"));
    EXPECT_EQ(phone.resultOf(idle), typed(idle, false));
    ASSERT_TRUE(test::eventually([&] { return contents(agent->received).endsWith('\n'); }))
        << server.capture(agent->pane.id).toStdString();
    EXPECT_EQ(contents(agent->received), QByteArray("\x1b[200~add a test\x1b[201~\n"));

    phone.advance(3);
    phone.readings->setSession(agent->row.pid, Status::busy);
    const QString escapes = phone.send(
        id, QStringLiteral("\x1b[31mfix\x1b[0m the \x1b[201~build\x1b[200~\x07 now\r\nthen\x1b]0;title\x07 \tpush  "));
    EXPECT_EQ(phone.resultOf(escapes), refused(escapes, QStringLiteral("invalid_text")));
    phone.advance(3);
    const QString busy = phone.send(id, QStringLiteral("fix the build now\r\nthen push  "));
    EXPECT_EQ(phone.resultOf(busy), typed(busy, true));
    ASSERT_TRUE(test::eventually([&] { return contents(agent->received).count('\n') == 3; }))
        << server.capture(agent->pane.id).toStdString();
    EXPECT_EQ(contents(agent->received),
        QByteArray("\x1b[200~add a test\x1b[201~\n\x1b[200~fix the build now\nthen push\x1b[201~\n"));

    const QList<PhonePrompts::Sent> expected {
        {agent->row.label(), "add a test", std::nullopt},
        {agent->row.label(), "fix the build now\nthen push", std::nullopt},
    };
    EXPECT_EQ(phone.sent, expected);
    const auto& log = phone.fixture.bridge->replyLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.first().text, QStringLiteral("fix the build now\nthen push"));
    EXPECT_EQ(log.first().error, std::nullopt);
}

// An agent that keeps the pasted text in its input line after the Enter (as
// Claude Code keeps a text it wants the user to review): the prompt is not
// reported typed, and the phone and the log hear that the terminal did not
// take it. The same agent taking its text is reported typed.
TEST(PhonePrompts, APromptTheTerminalKeepsIsNotReportedTyped)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "needs tmux";
    struct Case {
        QString mode;
        bool queued;
        RelayMessage::PromptResult (*expected)(const QString&);
    };
    const QList<Case> cases {
        {QStringLiteral("keeps"), false, [](const QString& r) { return refused(r, QStringLiteral("send_failed")); }},
        {QStringLiteral("keeps"), true, [](const QString& r) { return refused(r, QStringLiteral("send_failed")); }},
        {QStringLiteral("takes"), false, [](const QString& r) { return typed(r, false); }},
        {QStringLiteral("takes"), true, [](const QString& r) { return typed(r, true); }},
    };
    Phone phone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toStdString() + (c.queued ? " queued" : ""));
        test::TmuxServer own;
        const auto agent = promptAgent(own, c.mode);
        ASSERT_TRUE(agent);
        phone.target = tmuxAdapter(own, *agent);
        phone.show({agent->row});
        phone.readings->setSession(agent->row.pid, c.queued ? Status::busy : Status::idle);

        const QString request = phone.send(phone.idOf(agent->row), QStringLiteral("review the diff"));
        EXPECT_EQ(phone.resultOf(request), c.expected(request));
        EXPECT_TRUE(contents(agent->received).endsWith("review the diff\x1b[201~\n"))
            << own.capture(agent->pane.id).toStdString();
        ASSERT_FALSE(phone.sent.isEmpty());
        const bool kept = c.mode == u"keeps";
        EXPECT_EQ(phone.sent.last().problem, kept ? std::optional(PromptBlock::sendFailed) : std::nullopt);
        ASSERT_FALSE(phone.fixture.bridge->replyLog().isEmpty());
        EXPECT_EQ(phone.fixture.bridge->replyLog().first().error,
            kept ? std::optional(explanation(PromptBlock::sendFailed)) : std::nullopt);
    }
}

// Text already in the agent's input line, the user's own draft or a prompt
// the agent kept: a prompt is not typed after it, where the agent would send
// both as one; the phone and the log hear that the terminal did not take it,
// and the text stays as it was. Once the line is empty, prompts go in again.
TEST(PhonePrompts, NothingIsTypedAfterTextLeftInTheInputLine)
{
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "needs tmux";
    struct Case {
        const char* what;
        QString mode;
        bool typedAtTheComputer; // else the phone's own earlier prompt
    };
    const QList<Case> cases {
        {"the user's draft", QStringLiteral("takes"), true},
        {"a prompt the agent kept", QStringLiteral("keeps"), false},
    };
    Phone phone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TmuxServer own;
        const auto agent = promptAgent(own, c.mode);
        ASSERT_TRUE(agent);
        phone.target = tmuxAdapter(own, *agent);
        phone.show({agent->row});
        phone.readings->setSession(agent->row.pid, Status::idle);
        const QString id = phone.idOf(agent->row);
        const QString left = QStringLiteral("half a thought");
        if (c.typedAtTheComputer) {
            own.run({QStringLiteral("send-keys"), QStringLiteral("-t"), agent->pane.id, QStringLiteral("-l"), left});
        } else {
            phone.advance(3);
            EXPECT_EQ(phone.prompt(id, left).error, QStringLiteral("send_failed"));
        }
        ASSERT_TRUE(test::eventually(
            [&] { return own.capture(agent->pane.id).contains(QStringLiteral("\u276F ") + left); }));
        const QByteArray before = contents(agent->received);

        phone.advance(3);
        const QString request = phone.send(id, QStringLiteral("deploy now"));
        EXPECT_EQ(phone.resultOf(request), refused(request, QStringLiteral("send_failed")));
        EXPECT_EQ(contents(agent->received), before);
        EXPECT_TRUE(own.capture(agent->pane.id).contains(QStringLiteral("\u276F ") + left + u'\n'))
            << own.capture(agent->pane.id).toStdString();
        ASSERT_FALSE(phone.sent.isEmpty());
        EXPECT_EQ(phone.sent.last(),
            (PhonePrompts::Sent {agent->row.label(), QStringLiteral("deploy now"), PromptBlock::sendFailed}));

        // Emptied at the computer, the line takes the next prompt alone.
        own.run({QStringLiteral("send-keys"), QStringLiteral("-t"), agent->pane.id, QStringLiteral("C-u")});
        ASSERT_TRUE(test::eventually([&] { return !own.capture(agent->pane.id).contains(left); }));
        phone.advance(3);
        phone.prompt(id, QStringLiteral("deploy now"));
        EXPECT_TRUE(contents(agent->received).endsWith("\x1b[200~deploy now\x1b[201~\n"))
            << contents(agent->received).toStdString();
    }
}

// A terminal whose screen cannot be read: a prompt is reported typed only
// once the agent's session shows that it started its turn, and not when it
// shows nothing; a prompt for a busy agent, which starts no turn and so could
// never be seen taken, is not typed at all.
TEST(PhonePrompts, ATerminalThatCannotBeReadReportsOnlyWhatTheSessionShows)
{
    Phone phone;
    struct Case {
        const char* what;
        Status status;
        bool turnStarts;
        std::optional<QString> error;
        int sends;
    };
    const QList<Case> cases {
        {"the agent starts its turn", Status::idle, true, std::nullopt, 1},
        {"the session never moves", Status::idle, false, QStringLiteral("send_failed"), 1},
        {"a busy agent", Status::busy, false, QStringLiteral("busy"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto adapter = std::make_shared<RecordingAdapter>();
        adapter->blind = true;
        phone.target = std::shared_ptr<const PromptAdapter>(adapter);
        StandIn agent = standIn();
        phone.show({agent.row});
        phone.readings->setSession(agent.row.pid, c.status);
        if (c.turnStarts)
            adapter->onSubmit = [&] { phone.readings->setSession(agent.row.pid, Status::busy); };
        phone.advance(3);
        const QString request = phone.send(phone.idOf(agent.row), QStringLiteral("run the tests"));
        EXPECT_EQ(phone.resultOf(request), c.error ? refused(request, *c.error) : typed(request, false));
        EXPECT_EQ(adapter->sends, c.sends);
        ASSERT_FALSE(phone.sent.isEmpty());
        EXPECT_EQ(phone.sent.last().problem, c.error ? promptBlockFromRaw(*c.error) : std::nullopt);
    }
}

// A stand-in agent whose child holds the pane's foreground (its shell ran
// another program): the prompt is refused while typing and nothing reaches
// the pane.
TEST(PhonePrompts, NeverTypesWhileAChildHoldsThePane)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "needs tmux";
    Phone phone;
    const QString received = server.folder() + QStringLiteral("/received");
    const auto agent = agentPane(server,
        {QStringLiteral("/bin/bash"), QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")},
        received);
    ASSERT_TRUE(agent);
    server.run({QStringLiteral("send-keys"), QStringLiteral("-t"), agent->pane.id,
        QStringLiteral("exec 2>/dev/null; /bin/cat > '%1'").arg(received), QStringLiteral("Enter")});
    ASSERT_TRUE(test::eventually([&] {
        const auto stat = ProcFs::readStat(agent->row.pid);
        return stat && stat->tpgid > 0 && stat->tpgid != stat->pgid && QFile::exists(received);
    })) << "the shell's child holds the terminal";
    phone.target = tmuxAdapter(server, *agent);
    phone.show({agent->row});
    phone.readings->setSession(agent->row.pid, Status::idle);

    const QString request = phone.send(phone.idOf(agent->row), QStringLiteral("rm -rf build"));
    EXPECT_EQ(phone.resultOf(request), refused(request, QStringLiteral("no_terminal")));
    EXPECT_EQ(phone.sent,
        QList<PhonePrompts::Sent>({{agent->row.label(), QStringLiteral("rm -rf build"), PromptBlock::noTerminal}}));
    EXPECT_EQ(contents(received), QByteArray());
    EXPECT_FALSE(server.capture(agent->pane.id).contains(QStringLiteral("rm -rf build")));
}

// A dialog that opens after the prompt was checked and before it is typed
// gets no text: the last check runs before the paste, not only before the
// submit.
TEST(PhonePrompts, ADialogOpeningBeforeThePasteGetsNoText)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "needs tmux";
    Phone phone;
    const auto agent = promptAgent(server);
    ASSERT_TRUE(agent);
    phone.target = tmuxAdapter(server, *agent);
    phone.show({agent->row});
    phone.readings->setSession(agent->row.pid, Status::idle);
    phone.readings->dialogAfter = 1; // the check of the prompt reads it once

    const QString request = phone.send(phone.idOf(agent->row), QStringLiteral("yes, and 2"));
    EXPECT_EQ(phone.resultOf(request), refused(request, QStringLiteral("in_dialog")));
    EXPECT_EQ(phone.sent,
        QList<PhonePrompts::Sent>({{agent->row.label(), QStringLiteral("yes, and 2"), PromptBlock::inDialog}}));
    EXPECT_EQ(server.run({QStringLiteral("list-buffers")}), QString());
    EXPECT_FALSE(server.capture(agent->pane.id).contains(QStringLiteral("yes, and 2")));
    EXPECT_EQ(contents(agent->received), QByteArray());
}
