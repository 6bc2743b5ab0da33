/*
 * Tests how TerminalAsks reads dialogs off agents' terminals, offers them as asks, types the
 * answers and withdraws offers that no longer hold. Harness feeds the service a fake terminal,
 * clock, session and pending call through its Environment; a test sets these, calls look, scan,
 * start or answer, and checks the current offer, the recorded changes and the keys sent. Two tests
 * call readScreen and readClaude directly, to see the outcome of a single read without making an
 * offer. Work may go on in the background, so the futures are waited for with the event loop
 * running, and the terminal and session data have mutexes.
 */
#include "Services/Asks/TerminalAsks.h"

#include "Support/ScreenFixtures.h"
#include "Support/SpawnedGroup.h"

#include <QFuture>
#include <QTest>
#include <gtest/gtest.h>
#include <mutex>

using namespace pomarel;
using namespace std::chrono_literals;
using Choice = RelayMessage::AnswerChoice;
using Member = TerminalAsks::Member;
using Kind = TerminalAsks::Found::Kind;

namespace {

// A terminal of the test's own: shows a screen the test sets, records what it
// is sent, and may change its screen or run a hook on each send.
class FakeTerminal final : public KeyTerminal {
public:
    std::optional<QString> screen() override
    {
        std::lock_guard lock(mutex);
        // Counted even when there is no screen to return, so that an unchanged count proves that
        // nothing was read.
        ++reads;
        return shown;
    }
    bool send(const QString& text) override
    {
        // The hook is copied under the lock but called after it is released. It may use this
        // terminal again, for instance through show(), and locking the same mutex twice on one
        // thread would hang.
        std::function<void(const QString&)> hook;
        {
            std::lock_guard lock(mutex);
            sent.append(text);
            // The next screen is up before send returns, so a read after the key already sees its
            // effect. Once the list is empty the screen stays as it is, like an agent that is slow
            // to take its dialog down.
            if (!afterSend.isEmpty())
                shown = afterSend.takeFirst();
            hook = onSend;
        }
        if (hook)
            hook(text);
        return true;
    }
    bool takesText() const override { return takes; }
    std::chrono::milliseconds pace() const override { return 0ms; }
    // How long one call is said to take. The service weighs this against its time for typing, so a
    // large value makes it pass a dialog by.
    std::chrono::milliseconds callTime() const override { return call; }
    void finish() override
    {
        std::lock_guard lock(mutex);
        ++finishes;
    }

    void show(const std::optional<QString>& screen)
    {
        std::lock_guard lock(mutex);
        shown = screen;
    }
    // Returns a copy made under the lock, since an answer may still be adding keys in the
    // background.
    QStringList keys()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    int readCount()
    {
        std::lock_guard lock(mutex);
        return reads;
    }

    std::mutex mutex;
    std::optional<QString> shown;
    QList<std::optional<QString>> afterSend; // the screens after each send, in turn
    QStringList sent;
    std::function<void(const QString&)> onSend;
    int reads = 0;
    int finishes = 0;
    // Set to false, it makes this a terminal for single keys that refuses free text.
    bool takes = true;
    std::chrono::milliseconds call {0};
};

// The part before the slash names the set to search and the whole name picks the screen in it:
// "gemini/command" is looked for in the "gemini" set. An unknown name fails the test and gives an
// empty screen.
QString fixture(const QString& name)
{
    const QString kind = name.section(u'/', 0, 0);
    for (const auto& each : test::screenFixtures(kind)) {
        if (each.name == name)
            return each.screen;
    }
    ADD_FAILURE() << "no fixture " << name.toStdString();
    return {};
}

// Waits up to 20 s while processing events. Timers and calls queued to this thread need the event
// loop, so blocking on the future alone could hold up the very work it waits for.
template <typename T> T wait(QFuture<T> future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// The service with a fake terminal, a clock and switches of the test's own.
struct Harness {
    // A fixed start makes every age in the tests exact. The clock stands still until a test moves
    // it, even while real time passes.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    QList<AgentRow> rows;
    bool offering = true;
    // Numbers the calls to `hookHolds` from 1, so a test can give one answer before the screen is
    // read and another after it.
    int hookHoldsCalls = 0;
    std::function<bool(int call)> hookHolds = [](int) { return false; };
    // Guards `session` and `call`, which the callbacks below may read while a test changes them.
    std::mutex sessionMutex;
    std::optional<ClaudeSession> session;
    std::optional<PendingToolCall> call;
    QList<std::pair<Member, std::optional<HookAsk>>> changes;
    // Declared last and so destroyed first: its callbacks use the other members through `this`.
    std::unique_ptr<TerminalAsks> asks;

    explicit Harness(std::function<void(TerminalAsks::Environment&)> adjust = {})
    {
        TerminalAsks::Environment environment;
        // All rows share one terminal, so a test with two agents has to change the screen between
        // their looks.
        environment.terminal
            = [this](const AgentRow&, const QList<AgentRow>&) -> std::shared_ptr<KeyTerminal> { return terminal; };
        environment.session = [this](qint32) {
            std::lock_guard lock(sessionMutex);
            return session;
        };
        // The text returned does not matter, because pendingCall below ignores its argument.
        environment.transcript = [](const QString&) { return std::optional<QString>(QStringLiteral("transcript")); };
        environment.pendingCall = [this](const QString&) {
            std::lock_guard lock(sessionMutex);
            return call;
        };
        environment.now = [this] { return now; };
        // Short, to keep the tests quick. These are spans of real time and do not move `now`.
        environment.pace = 20ms;
        environment.every = 50ms;
        if (adjust)
            adjust(environment);
        asks = std::make_unique<TerminalAsks>(
            environment, [this] { return rows; }, [this] { return offering; },
            [this](const Member&) { return hookHolds(++hookHoldsCalls); });
        // Records each report in order. An entry without a HookAsk is a withdrawal.
        asks->onChange = [this](const Member& member, const std::optional<HookAsk>& hook) {
            changes.append({member, hook});
        };
    }

    // Adds an agent that is ready to be looked at. The reference returned points into `rows`, so
    // it must not be used after another add, which may move the rows.
    AgentRow& add(AgentKind kind, qint32 pid = 4242)
    {
        AgentRow row;
        row.pid = pid;
        row.startSec = 1000;
        row.kind = kind;
        row.status = AgentStatus::waiting;
        // Well past the 2 s during which a dialog counts as too new, so a look can offer it at
        // once.
        row.statusSince = now.addSecs(-30);
        row.edit().cwd = QStringLiteral("/home/dev/project");
        rows.append(row);
        return rows.last();
    }

    // Sets up a waiting Claude Code agent. The row and the session both carry the id "s1", because
    // a session with another id is not read, and `call` is the tool call that the dialog on screen
    // is compared with.
    void waitingClaude(const QString& tool, const JSONValue& input, const QDateTime& since)
    {
        AgentRow& row = add(AgentKind::claude);
        row.edit().claudeSessionId = QStringLiteral("s1");
        std::lock_guard lock(sessionMutex);
        session = ClaudeSession {};
        session->pid = row.pid;
        session->sessionId = QStringLiteral("s1");
        session->status = ClaudeSession::Status::waiting;
        session->statusUpdatedAt = since;
        call = PendingToolCall {QStringLiteral("toolu_1"), tool, input};
    }

    // Needs a session set by waitingClaude before. Without `since` the time of the last change
    // stays, so a test can alter the status alone.
    void setSession(std::optional<ClaudeSession::Status> status, std::optional<QDateTime> since = std::nullopt)
    {
        std::lock_guard lock(sessionMutex);
        session->status = status;
        if (since)
            session->statusUpdatedAt = since;
    }

    Member member(qsizetype index = 0) const { return rows.at(index).member(); }
    // Gives an empty string when nothing is offered. The member is taken from the row as it is
    // now, so a row changed since the offer no longer finds it.
    QString askId(qsizetype index = 0) const
    {
        const auto ask = asks->current(member(index));
        return ask ? ask->askId : QString();
    }
};

// The command is the one shown in the "claude/bash" fixture; with a different one the dialog would
// not be taken as belonging to the call.
const JSONValue bashInput = *JSONValue::parse(R"({"command":"npm run build","description":"Build the project"})");

} // namespace

TEST(TerminalAsksTest, OffersAScreenDialogOnceAndKeepsItWhileUnchanged)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_EQ(h.changes.size(), 1);
    const auto ask = h.asks->current(h.member());
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->summary, "npm install left-pad");
    EXPECT_EQ(ask->tool, "Shell");
    EXPECT_EQ(ask->always, "npm, for this session");
    EXPECT_TRUE(h.asks->holds(ask->askId));
    const TerminalAsks::Offer& offer = h.asks->offers().value(h.member());
    // This agent has no session file, so the session id is made from its pid, 4242, and the tool
    // input from the command read off the screen.
    EXPECT_EQ(offer.hook.request.sessionId, "screen-4242");
    EXPECT_EQ(offer.hook.request.toolInput, *JSONValue::parse(R"({"command":"npm install left-pad"})"));
    // The prefix keeps ids made from a screen apart from those of real tool calls such as
    // "toolu_1".
    EXPECT_TRUE(offer.callId.startsWith(u"screen:"));

    wait(h.asks->look(h.rows.first(), false));
    EXPECT_EQ(h.changes.size(), 1); // the same dialog: nothing new
    EXPECT_EQ(h.askId(), ask->askId);

    // Another dialog replaces the offer under a new id.
    h.terminal->show(fixture(QStringLiteral("gemini/edit")));
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_EQ(h.changes.size(), 2);
    // The new id is what makes an answer meant for the first dialog stale, so it cannot be typed
    // into the second.
    EXPECT_NE(h.askId(), ask->askId);
}

// A dialog whose text holds a zero-width or bidirectional formatting
// character is left to the terminal: the phone never shows a command in
// another order than it runs.
TEST(TerminalAsksTest, ScreenDialogsThatReadOtherwiseThanTheyAreAreNotOffered)
{
    // A right-to-left override, a zero-width space and a left-to-right isolate, each tried with a
    // fresh Harness and placed inside the package name of the command.
    for (const QString& hidden : {QStringLiteral("\u202E"), QStringLiteral("\u200B"), QStringLiteral("\u2066")}) {
        Harness h;
        h.add(AgentKind::gemini);
        h.terminal->show(fixture(QStringLiteral("gemini/command"))
                .replace(QStringLiteral("left-pad"), QStringLiteral("left") + hidden + QStringLiteral("-pad")));
        wait(h.asks->look(h.rows.first(), false));
        EXPECT_TRUE(h.changes.isEmpty());
        EXPECT_FALSE(h.asks->current(h.member()));
    }
}

// A cut summary is marked, and an allow-always is then never offered.
TEST(TerminalAsksTest, CutSummariesOfferNoAllowAlways)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/two-command-lines")));
    wait(h.asks->look(h.rows.first(), false));
    const auto ask = h.asks->current(h.member());
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->isTruncated());
    EXPECT_FALSE(ask->always);
    // Leaving the choice out of the ask is not enough: one that is sent all the same is refused
    // too.
    EXPECT_EQ(h.asks->check(ask->askId, h.member(), Choice::allowAlways()), AnswerRefusal::invalid);
}

TEST(TerminalAsksTest, WithdrawsWithoutReadingWhenTheAskMayNotBeOffered)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_TRUE(h.asks->current(h.member()));
    // Taken while the dialog is still offered, so that the equal count below shows the withdrawal
    // needed no read.
    const int reads = h.terminal->readCount();

    h.offering = false;
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_FALSE(h.asks->current(h.member()));
    EXPECT_EQ(h.terminal->readCount(), reads);
    ASSERT_EQ(h.changes.size(), 2);
    EXPECT_FALSE(h.changes.last().second);

    // A hook that starts holding an ask while the screen is read wins.
    h.offering = true;
    // The first question to the hook, before the read, is answered no and the second yes. What was
    // read is then dropped, so the number of changes stays at 2.
    h.hookHolds = [](int call) { return call >= 2; };
    h.hookHoldsCalls = 0;
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_FALSE(h.asks->current(h.member()));
    EXPECT_EQ(h.changes.size(), 2);

    // Kinds without a reader, and Claude Code without a session id, are never read.
    h.hookHolds = [](int) { return false; };
    Harness other;
    other.add(AgentKind::aider);
    other.add(AgentKind::claude, 77);
    // A dialog that could be read is on screen, so the zero reads below come from the rows and not
    // from an empty terminal.
    other.terminal->show(fixture(QStringLiteral("claude/bash")));
    wait(other.asks->look(other.rows.at(0), false));
    wait(other.asks->look(other.rows.at(1), false));
    EXPECT_EQ(other.terminal->readCount(), 0);
    EXPECT_TRUE(other.changes.isEmpty());
}

TEST(TerminalAsksTest, ReadsOfOtherAgents)
{
    Harness h;
    AgentRow& row = h.add(AgentKind::antigravity);
    h.terminal->show(fixture(QStringLiteral("antigravity/command")));
    TerminalAsks::Environment environment;
    environment.now = [&] { return h.now; };
    row.status = AgentStatus::working;
    // A working agent can still be read while its tool call is young: a call 10 s old leads to an
    // offer, one 25 s old to nothing.
    row.toolCall = AgentToolCall {QStringLiteral("run_command"), JSONValue::Object {}, h.now.addSecs(-10)};
    EXPECT_EQ(TerminalAsks::readScreen(row, h.terminal, {}, {}, environment).kind, Kind::offer);
    row.toolCall->since = h.now.addSecs(-25);
    EXPECT_EQ(TerminalAsks::readScreen(row, h.terminal, {}, {}, environment).kind, Kind::nothing);
    // With this tool the dialog is left alone even though the agent is waiting.
    row.toolCall->tool = QStringLiteral("ask_question");
    row.status = AgentStatus::waiting;
    EXPECT_EQ(TerminalAsks::readScreen(row, h.terminal, {}, {}, environment).kind, Kind::nothing);

    row.toolCall.reset();
    // The wait is 1.5 s old and the grace time 2 s. The read reports the remaining 0.5 s, which
    // tells a patient look how long to sleep.
    row.statusSince = h.now.addMSecs(-1500);
    const auto early = TerminalAsks::readScreen(row, h.terminal, {}, {}, environment);
    EXPECT_EQ(early.kind, Kind::early);
    EXPECT_NEAR(early.seconds, 0.5, 0.001);

    // A miss 3 s old holds off any read, whatever the screen shows now.
    row.statusSince = h.now.addSecs(-30);
    const int reads = h.terminal->readCount();
    EXPECT_EQ(TerminalAsks::readScreen(
                  row, h.terminal, {}, TerminalAsks::Miss {QStringLiteral("unknown"), h.now.addSecs(-3)}, environment)
                  .kind,
        Kind::later);
    // The recent miss is looked at before the terminal, so the count does not move.
    EXPECT_EQ(h.terminal->readCount(), reads);

    const auto offered = TerminalAsks::readScreen(row, h.terminal, {}, {}, environment);
    ASSERT_TRUE(offered.offer);
    // The call id of the present offer is passed back in; finding the same dialog then means
    // `same` and not a second offer.
    EXPECT_EQ(
        TerminalAsks::readScreen(row, h.terminal, TerminalAsks::Known {offered.offer->callId, {}}, {}, environment)
            .kind,
        Kind::same);

    // A terminal too slow to type the longest answer in the budget: missed.
    h.terminal->call = 10s;
    EXPECT_EQ(TerminalAsks::readScreen(row, h.terminal, {}, {}, environment).kind, Kind::missed);
    // Without a screen there is no dialog to make an id from, so the miss is filed under
    // "unknown".
    h.terminal->show(std::nullopt);
    EXPECT_EQ(TerminalAsks::readScreen(row, h.terminal, {}, {}, environment).callId, "unknown");
}

TEST(TerminalAsksTest, ClaudeCodeReads)
{
    Harness h;
    h.waitingClaude(QStringLiteral("Bash"), bashInput, h.now.addSecs(-30));
    h.terminal->show(fixture(QStringLiteral("claude/bash")));
    TerminalAsks::Environment environment;
    // readClaude is called directly on this thread, so these callbacks and the edits below do
    // without the session's mutex.
    environment.session = [&](qint32) { return h.session; };
    environment.transcript = [](const QString&) { return std::optional<QString>(QStringLiteral("t")); };
    environment.pendingCall = [&](const QString&) { return h.call; };
    environment.now = [&] { return h.now; };
    const AgentRow& row = h.rows.first();
    // Each call reads the state of `h` anew, so an edit between two calls takes effect. By default
    // nothing is known and nothing was missed.
    const auto read = [&](std::optional<TerminalAsks::Known> known = {}, std::optional<TerminalAsks::Miss> miss = {}) {
        return TerminalAsks::readClaude(row, QStringLiteral("s1"), h.terminal, known, miss, environment);
    };

    const auto offered = read();
    ASSERT_EQ(offered.kind, Kind::offer);
    // The match keeps the option number, 2, which is the key to type later, beside the text that
    // the ask shows.
    EXPECT_EQ(offered.offer->match,
        TerminalDialog::Match::permission(
            TerminalDialog::Always {2, QStringLiteral("npm run build commands in /home/dev/project")}));
    EXPECT_EQ(offered.offer->hook.ask.always, "npm run build commands in /home/dev/project");
    EXPECT_EQ(offered.offer->callId, "toolu_1");
    // The known time equals the start of the session's wait, 30 s ago, so this is the same ask.
    // With 60 s in the next line the same call belongs to another wait and is offered again.
    EXPECT_EQ(read(TerminalAsks::Known {QStringLiteral("toolu_1"), h.now.addSecs(-30)}).kind, Kind::same);
    EXPECT_EQ(read(TerminalAsks::Known {QStringLiteral("toolu_1"), h.now.addSecs(-60)}).kind, Kind::offer);
    EXPECT_EQ(read({}, TerminalAsks::Miss {QStringLiteral("toolu_1"), h.now.addSecs(-3)}).kind, Kind::later);

    h.session->statusUpdatedAt = h.now.addMSecs(-1500);
    // The age counts from the session's own time, 1.5 s ago, which leaves 0.5 s of grace. The
    // row's statusSince is 30 s old and would not have been early.
    EXPECT_NEAR(read().seconds, 0.5, 0.001);
    h.session->statusUpdatedAt = h.now.addSecs(-30);

    // A subagent launcher is missed at every read, never held off.
    h.call->toolName = QStringLiteral("Task");
    // For "Bash" a recent miss gave `later` above; here one only 1 s old does not put off the
    // read.
    const auto launcher = read({}, TerminalAsks::Miss {QStringLiteral("toolu_1"), h.now.addSecs(-1)});
    EXPECT_EQ(launcher.kind, Kind::missed);
    EXPECT_EQ(launcher.callId, "toolu_1");

    // Another command than the one on screen is missed.
    h.call = PendingToolCall {
        QStringLiteral("toolu_2"), QStringLiteral("Bash"), *JSONValue::parse(R"({"command":"rm -rf /"})")};
    // The id is that of the pending call, so the miss is held against this call although the
    // screen still shows the earlier command.
    EXPECT_EQ(read().callId, "toolu_2");

    // The session has the last word: when it is busy, or its id is not "s1", nothing is found even
    // with the dialog still drawn.
    h.session->status = ClaudeSession::Status::busy;
    EXPECT_EQ(read().kind, Kind::nothing);
    h.session->status = ClaudeSession::Status::waiting;
    h.session->sessionId = QStringLiteral("other");
    EXPECT_EQ(read().kind, Kind::nothing);
}

TEST(TerminalAsksTest, PatientLookWaitsOutTheGraceTime)
{
    Harness h;
    // The wait is 1.6 s old, 0.4 s short of the grace time, so the first look is too early and
    // offers nothing.
    h.waitingClaude(QStringLiteral("Bash"), bashInput, h.now.addMSecs(-1600));
    h.terminal->show(fixture(QStringLiteral("claude/bash")));
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_FALSE(h.asks->current(h.member()));

    // The clock moves on while the patient look sleeps.
    QTimer::singleShot(100, [&] { h.now = h.now.addSecs(1); });
    wait(h.asks->look(h.rows.first(), true));
    EXPECT_TRUE(h.asks->current(h.member()));
}

TEST(TerminalAsksTest, ScanDropsOffersOfAgentsThatWentAway)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->scan());
    ASSERT_TRUE(h.asks->current(h.member()));
    // A copy, since the row is about to become another member.
    const Member gone = h.member();
    // The same pid, started again later, is another agent.
    h.rows.first().startSec += 5;
    // A working agent without a tool call gets no offer of its own, so the second change can only
    // be the withdrawal.
    h.rows.first().status = AgentStatus::working;
    wait(h.asks->scan());
    EXPECT_FALSE(h.asks->current(gone));
    ASSERT_EQ(h.changes.size(), 2);
    EXPECT_EQ(h.changes.last().first, gone);
    EXPECT_FALSE(h.changes.last().second);
}

TEST(TerminalAsksTest, LoopRunsOnceAndStops)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    h.asks->start();
    // A second start must not add a second loop, which the single stop below would leave running
    // and reading.
    h.asks->start();
    ASSERT_TRUE(test::eventually([&] { return h.asks->current(h.member()).has_value(); }));
    h.asks->stop();
    EXPECT_FALSE(h.asks->isRunning());
    const int reads = h.terminal->readCount();
    // Real time for several passes at the 50 ms set in Harness, had the loop gone on.
    QTest::qWait(300);
    EXPECT_EQ(h.terminal->readCount(), reads);
}

// With no agent waiting and no offer a pass would read nothing: the loop
// sets no timer then, and starts again when the rows change.
TEST(TerminalAsksTest, TheLoopSleepsWithoutATimerWhileNoAgentNeedsALook)
{
    Harness h;
    h.add(AgentKind::gemini).status = AgentStatus::working;
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    h.asks->start();
    // Checked straight after start, before the event loop runs: no timer may be set in the first
    // place.
    EXPECT_FALSE(h.asks->isPassScheduled());
    h.asks->agentsChanged(); // a change that leaves nothing to look at
    EXPECT_FALSE(h.asks->isPassScheduled());
    QTest::qWait(200);
    EXPECT_EQ(h.terminal->readCount(), 0);

    h.rows.first().status = AgentStatus::waiting;
    // The loop does not watch the rows, and with no timer set it has to be told that they changed.
    h.asks->agentsChanged();
    EXPECT_TRUE(h.asks->isPassScheduled());
    ASSERT_TRUE(test::eventually([&] { return h.asks->current(h.member()).has_value(); }));
    // The offer is kept current by the passes, then withdrawn once its
    // dialog has gone; the loop stops once nothing is left to look at.
    ASSERT_TRUE(test::eventually([&] { return h.asks->isPassScheduled(); }));
    h.rows.first().status = AgentStatus::working;
    h.terminal->show(QStringLiteral("> "));
    ASSERT_TRUE(test::eventually([&] { return !h.asks->current(h.member()) && !h.asks->isPassScheduled(); }));
    const int reads = h.terminal->readCount();
    QTest::qWait(200);
    EXPECT_EQ(h.terminal->readCount(), reads);
    EXPECT_FALSE(h.asks->isPassScheduled());
}

TEST(TerminalAsksTest, AnswersByTypingTheDialogsKeys)
{
    Harness h;
    AgentRow& row = h.add(AgentKind::gemini);
    // The last folder of this path, "shop", returns in the text of the successful answer.
    row.edit().cwd = QStringLiteral("/home/dev/shop");
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->look(h.rows.first(), false));
    const QString id = h.askId();
    ASSERT_FALSE(id.isEmpty());

    // A foreign id or an absent member is stale, and a choice that this dialog cannot take is
    // invalid. These are settled before any typing, which is why no key has been sent by the end.
    EXPECT_EQ(wait(h.asks->answer(QStringLiteral("other"), h.member(), Choice::allow())),
        AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_EQ(h.asks->check(id, std::nullopt, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(h.asks->check(id, h.member(), Choice::deny(QStringLiteral("no"))), AnswerRefusal::invalid);
    EXPECT_EQ(h.asks->check(id, h.member(), Choice::approvePlan(QStringLiteral("default"))), AnswerRefusal::invalid);
    EXPECT_TRUE(h.terminal->keys().isEmpty());

    // The agent takes the key and its dialog goes.
    h.terminal->afterSend = {QStringLiteral("\u2714 Shell npm install left-pad\n\n> ")};
    // Read before the answer begins, since one answer moves this count on by two.
    const int turns = h.asks->turns(h.member());
    auto answer = h.asks->answer(id, h.member(), Choice::allowAlways());
    EXPECT_FALSE(h.asks->current(h.member())); // gone from the phone while typed
    EXPECT_TRUE(h.asks->isTyping(h.member()));
    // The offer was taken away when the first answer began, so a second one finds nothing and is
    // refused. One dialog cannot be answered twice, and the "2" below remains the sole key.
    EXPECT_EQ(wait(h.asks->answer(id, h.member(), Choice::allow())), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_EQ(wait(answer), AnswerResult::success(QStringLiteral("Gemini CLI \u00B7 shop")));
    EXPECT_EQ(h.terminal->keys(), QStringList {QStringLiteral("2")});
    EXPECT_EQ(h.asks->turns(h.member()), turns + 2);
    EXPECT_FALSE(h.asks->isTyping(h.member()));
    EXPECT_FALSE(h.asks->hasTypingTask(h.member()));
    // The terminal is told once that the typing is over; the answers refused above did not touch
    // it.
    EXPECT_EQ(h.terminal->finishes, 1);
}

// Every key went in but the agent is slow to take its dialog down: the answer
// was typed, and the dialog still drawn is not offered again. Once a look
// saw it gone, the same dialog drawn anew is a new ask.
TEST(TerminalAsksTest, AnswerIsTypedWhileTheDialogIsSlowToGo)
{
    Harness h;
    h.add(AgentKind::codex);
    const QString dialog = fixture(QStringLiteral("codex/command"));
    h.terminal->show(dialog);
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_FALSE(h.askId().isEmpty());
    // No following screen is set, so the dialog stays drawn after the key. The answer still
    // succeeds, because all its keys were sent.
    EXPECT_EQ(wait(h.asks->answer(h.askId(), h.member(), Choice::deny())),
        AnswerResult::success(h.rows.first().label()));
    EXPECT_EQ(h.terminal->keys(), QStringList {QStringLiteral("3")});

    h.changes.clear();
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_TRUE(h.askId().isEmpty());
    EXPECT_TRUE(h.changes.isEmpty());

    // The same dialog in a new wait is a new ask.
    h.rows.first().statusSince = h.now.addSecs(-10);
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_FALSE(h.askId().isEmpty());

    // So is the same dialog drawn again after a look saw it gone.
    EXPECT_TRUE(wait(h.asks->answer(h.askId(), h.member(), Choice::deny())).ok());
    h.terminal->show(QStringLiteral("> "));
    // This look has to happen. Seeing the bare prompt is what lets the same dialog count as new
    // afterwards; without it the dialog would still pass for the one already answered.
    wait(h.asks->look(h.rows.first(), false));
    h.terminal->show(dialog);
    h.now = h.now.addSecs(10); // past the pause after a look that found no dialog
    wait(h.asks->look(h.rows.first(), false));
    EXPECT_FALSE(h.askId().isEmpty());
}

TEST(TerminalAsksTest, KeyOnlyTerminalsRefuseFreeText)
{
    Harness h;
    const JSONValue input
        = *JSONValue::parse(R"({"questions":[{"question":"Which color should the button be?","header":"Color",
        "multiSelect":false,"options":[{"label":"Red","description":"A warm color"},{"label":"Blue","description":"A cool color"}]}]})");
    h.waitingClaude(QStringLiteral("AskUserQuestion"), input, h.now.addSecs(-30));
    // From here on the terminal takes single keys but no text.
    h.terminal->takes = false;
    h.terminal->show(fixture(QStringLiteral("claude/question")));
    wait(h.asks->look(h.rows.first(), false));
    const QString id = h.askId();
    ASSERT_FALSE(id.isEmpty());
    const Choice own = Choice::withAnswers({{{}, QStringLiteral("Green")}});
    EXPECT_EQ(h.asks->check(id, h.member(), own), AnswerRefusal::invalid);
    // No value means no refusal: Blue is an option on the page and is picked with a digit, which
    // this terminal can send.
    EXPECT_EQ(
        h.asks->check(id, h.member(), Choice::withAnswers({{{QStringLiteral("Blue")}, std::nullopt}})), std::nullopt);
}

// Claude Code: the session must still wait as it did when the ask was
// offered; once it stops waiting after the keys, the ask is answered.
TEST(TerminalAsksTest, ClaudeCodeAnswersFollowTheSession)
{
    Harness h;
    h.waitingClaude(QStringLiteral("Bash"), bashInput, h.now.addSecs(-30));
    h.terminal->show(fixture(QStringLiteral("claude/bash")));
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_FALSE(h.askId().isEmpty());

    // Still waiting, but since 5 s ago and no longer 30: the session has entered another wait
    // since the offer was made, so the answer is stale and no key is sent.
    h.setSession(ClaudeSession::Status::waiting, h.now.addSecs(-5));
    EXPECT_EQ(
        wait(h.asks->answer(h.askId(), h.member(), Choice::allow())), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(h.terminal->keys().isEmpty());

    // A fresh look makes a new offer that goes with the present wait, and this one can be
    // answered.
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_FALSE(h.askId().isEmpty());
    // The screen keeps the dialog, but the session goes busy after the key.
    h.terminal->onSend = [&](const QString&) { h.setSession(ClaudeSession::Status::busy); };
    const int reads = h.terminal->readCount();
    EXPECT_TRUE(wait(h.asks->answer(h.askId(), h.member(), Choice::allow())).ok());
    EXPECT_EQ(h.terminal->keys(), QStringList {QStringLiteral("1")});
    EXPECT_EQ(h.terminal->readCount(), reads + 1); // only the check before typing
}

TEST(TerminalAsksTest, TypingStopsWhenAnsweringIsSwitchedOffBetweenKeys)
{
    Harness h;
    const JSONValue input
        = *JSONValue::parse(R"({"questions":[{"question":"Which color should the button be?","header":"Color",
        "multiSelect":true,"options":[{"label":"Red","description":"A warm color"},{"label":"Blue","description":"A cool color"}]}]})");
    h.waitingClaude(QStringLiteral("AskUserQuestion"), input, h.now.addSecs(-30));
    h.terminal->show(fixture(QStringLiteral("claude/question-multi")));
    wait(h.asks->look(h.rows.first(), false));
    ASSERT_FALSE(h.askId().isEmpty());
    // The send may come from another thread. invokeMethod passes the change to the thread of the
    // application object, so `offering` is altered there and not in the middle of the typing.
    h.terminal->onSend = [&](const QString&) { QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { h.offering = false; }); };
    EXPECT_EQ(
        wait(h.asks->answer(h.askId(), h.member(), Choice::withAnswers({{{QStringLiteral("Blue")}, std::nullopt}}))),
        AnswerResult::failure(AnswerRefusal::stale));
    // Blue is option 2 and its tick went in. The downs and the Enter that would have sent the page
    // did not follow, so the answer counts as not given.
    EXPECT_EQ(h.terminal->keys(), QStringList {QStringLiteral("2")});
}

TEST(TerminalAsksTest, ReleasingCancelsTypingAndWithdrawsEveryOffer)
{
    Harness h;
    h.add(AgentKind::gemini, 1);
    h.add(AgentKind::hermes, 2);
    // Both agents share this terminal, so each dialog is put up just before the look at its own
    // agent.
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->look(h.rows.at(0), false));
    h.terminal->show(fixture(QStringLiteral("hermes/command")));
    wait(h.asks->look(h.rows.at(1), false));
    ASSERT_EQ(h.asks->offers().size(), 2);

    // The hermes answer types into a dialog that never goes; releasing cuts
    // its wait for the dialog short. Its one key went in: it was typed.
    auto answer = h.asks->answer(h.askId(1), h.member(1), Choice::allow());
    // The key must be in before the release. Released earlier, the answer would be cut off with
    // nothing typed and could not succeed.
    ASSERT_TRUE(test::eventually([&] { return !h.terminal->keys().isEmpty(); }));
    // Drops the two offers and the withdrawal made when typing began, so that what follows counts
    // the release alone.
    h.changes.clear();
    h.asks->releaseAll();
    EXPECT_TRUE(wait(answer).ok());
    ASSERT_EQ(h.changes.size(), 1); // the gemini offer; the hermes one left when typing began
    EXPECT_EQ(h.changes.first().first, h.member(0));
    EXPECT_TRUE(h.asks->offers().isEmpty());
}

// A look that overlaps the start of an answer drops what it read.
TEST(TerminalAsksTest, LookOverlappingAnAnswerChangesNothing)
{
    Harness h;
    h.add(AgentKind::gemini);
    h.terminal->show(fixture(QStringLiteral("gemini/command")));
    wait(h.asks->look(h.rows.first(), false));
    const QString id = h.askId();
    // Not waited for, so its result is still to come when the answer begins.
    auto look = h.asks->look(h.rows.first(), false); // reads in the background
    h.terminal->afterSend = {QStringLiteral("> ")};
    auto answer = h.asks->answer(id, h.member(), Choice::allow());
    wait(look);
    EXPECT_TRUE(wait(answer).ok());
    // The look may have read the old dialog. Had its result been used, the ask just answered would
    // be on offer again.
    EXPECT_FALSE(h.asks->current(h.member()));
}
