/*
 * Checks how agent rows are built from process, usage, CPU, pause, Orca pane and Claude session
 * data. The tests take the builder in steps: first the status decision alone, then whole rows with
 * project names and sort order, then the lookup that names the agent behind a process, and last
 * the reuse of a previous pass's rows. The inputs are made in memory and the current time is
 * passed in as a fixed instant, so results do not depend on the machine's clock or processes. Most
 * tests run a table of cases through one loop, with the case's name or folder printed on failure.
 */
#include "Services/Agents/AgentRowBuilder.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;
using AgentRowBuilder::Resolution;
using Phase = OrcaAgentState::Phase;
using SessionStatus = ClaudeSession::Status;

namespace {

// The trailing Z makes this a UTC instant, so the offsets below mean the same in every time zone.
// It is also the "now" handed to the builder, which makes ages exact: an event at(-601) is 601
// seconds old.
const QDateTime noon = QDateTime::fromString(QStringLiteral("2025-06-12T12:00:00Z"), Qt::ISODate);
QDateTime at(int secondsAfterNoon)
{
    return noon.addSecs(secondsAfterNoon);
}

// The two dates play different parts in the cases below: startedAt is when the phase began and can
// become the row's "since", while lastEventAt decides whether work is stale and whether a session
// end came after a turn.
OrcaAgentState orca(Phase phase, QDateTime startedAt, QDateTime lastEventAt, bool boundary = false)
{
    OrcaAgentState s;
    s.phase = phase;
    s.startedAt = startedAt;
    s.lastEventAt = lastEventAt;
    s.sessionBoundary = boundary;
    return s;
}

// Dates and status default to absent, so a case states just the evidence it is about. The pid
// inside stays 100 even where a test files the session under another key, such as 99 or 200.
ClaudeSession session(std::optional<SessionStatus> status, std::optional<QDateTime> startedAt = std::nullopt,
    std::optional<QDateTime> updatedAt = std::nullopt, std::optional<QString> waitingFor = std::nullopt)
{
    ClaudeSession s;
    s.pid = 100;
    s.sessionId = QStringLiteral("s-1");
    s.status = status;
    s.startedAt = startedAt;
    s.statusUpdatedAt = updatedAt;
    s.waitingFor = waitingFor;
    return s;
}

// Left-out arguments are expectations too: the loop compares since and waitingFor in each case, so
// res(I, Claude) demands that both be absent.
Resolution res(AgentStatus status, AgentStatusSource source, std::optional<QDateTime> since = std::nullopt,
    std::optional<QString> waitingFor = std::nullopt)
{
    return Resolution {status, source, std::move(since), std::move(waitingFor)};
}

// Short names keep each case of the status table to a line or two.
constexpr auto W = AgentStatus::waiting;
constexpr auto K = AgentStatus::working;
constexpr auto R = AgentStatus::ready;
constexpr auto I = AgentStatus::idle;
constexpr auto P = AgentStatus::paused;
constexpr auto Orca = AgentStatusSource::orca;
constexpr auto Claude = AgentStatusSource::claude;
constexpr auto Cpu = AgentStatusSource::cpu;

} // namespace

TEST(AgentRowBuilder, ResolvesStatus)
{
    // The phase says working, yet a PreToolUse event for AskUserQuestion means the agent is about
    // to stop for the user. The expected result is waiting since the last event, at(-5), and not
    // since the phase began at(-60).
    OrcaAgentState asking = orca(Phase::working, at(-60), at(-5));
    asking.hookEvent = QStringLiteral("PreToolUse");
    asking.toolName = QStringLiteral("AskUserQuestion");
    // The start and the last event differ on purpose: a blocked agent has to report the time its
    // phase began, at(-50), and not at(-1).
    const OrcaAgentState blocked = orca(Phase::blocked, at(-50), at(-1));
    const OrcaAgentState orcaWait = orca(Phase::waiting, at(-5) /* 11:59:55 */, at(-5));
    // The boundary flag separates this from doneMidSession, which has the same dates. With the
    // flag the agent is idle; without it the agent is ready since at(-100). Both cases pass a CPU
    // figure of 50, which must not turn them into working.
    const OrcaAgentState doneBoundaryAtTurn = orca(Phase::done, at(-100), at(-30), true);
    const OrcaAgentState doneMidSession = orca(Phase::done, at(-100), at(-30));
    const OrcaAgentState idleOrca = orca(Phase::idle, at(-100), at(-100));

    // One set of evidence and the result it must give. An empty optional stands for a source that
    // has nothing to say. As now comes last and has a default, the cases can leave it out, and all
    // of them are resolved at noon.
    struct Case {
        const char* what;
        bool paused;
        std::optional<OrcaAgentState> orca;
        std::optional<ClaudeSession> claude;
        std::optional<double> cpu;
        Resolution expected;
        QDateTime now = noon;
    };
    // The pairs around a limit fix which side is included. Orca work 600 s old still counts, while
    // at 601 s it needs a CPU figure of 10 to stay working. An idle session turns ready when its
    // status changed more than 10 s after the start: from at(-100) to at(-90) is idle, to at(-89)
    // is ready. An Orca session end cancels ready if it is no earlier than that change, so at(-89)
    // cancels it and at(-95) does not. For waiting, the earlier date wins, but an Orca date counts
    // just when Orca is waiting as well.
    const Case cases[] = {
        // Paused wins; the source names the best evidence there is.
        {"paused session", true, {}, session(SessionStatus::waiting, at(-100), at(-10), QStringLiteral("x")), 50,
            res(P, Claude)},
        {"paused orca", true, blocked, {}, 50, res(P, Orca)},
        {"paused cpu", true, {}, {}, 50, res(P, Cpu)},
        {"paused session without status", true, {}, session(std::nullopt), {}, res(P, Cpu)},
        // CPU alone, at the 10 % threshold.
        {"cpu 10.0", false, {}, {}, 10.0, res(K, Cpu)},
        {"cpu 9.99", false, {}, {}, 9.99, res(I, Cpu)},
        {"no cpu figure", false, {}, {}, {}, res(I, Cpu)},
        {"session without status counts as none", false, {}, session(std::nullopt), 50, res(K, Cpu)},
        // Orca state alone; stale work by the last event and the CPU.
        {"orca working 601 s stale cpu 5", false, orca(Phase::working, at(-700), at(-601)), {}, 5, res(I, Orca)},
        {"orca working 601 s stale no cpu", false, orca(Phase::working, at(-700), at(-601)), {}, {}, res(I, Orca)},
        {"orca working 601 s stale cpu 10", false, orca(Phase::working, at(-700), at(-601)), {}, 10, res(K, Orca)},
        {"orca working exactly 600 s", false, orca(Phase::working, at(-700), at(-600)), {}, {}, res(K, Orca)},
        {"orca about to ask", false, asking, {}, 0, res(W, Orca, at(-5))},
        {"orca blocked", false, blocked, {}, 0, res(W, Orca, at(-50))},
        {"orca done mid-session", false, doneMidSession, {}, 50, res(R, Orca, at(-100))},
        {"orca done at a session boundary", false, doneBoundaryAtTurn, {}, 50, res(I, Orca)},
        {"orca idle", false, idleOrca, {}, 50, res(I, Orca)},
        // Sessions, consulting Orca.
        {"busy", false, {}, session(SessionStatus::busy), 0, res(K, Claude)},
        {"shell", false, idleOrca, session(SessionStatus::shell), 0, res(K, Claude)},
        {"busy while orca awaits the user", false, blocked, session(SessionStatus::busy), 0, res(W, Orca, at(-50))},
        {"idle 10 s after start", false, {}, session(SessionStatus::idle, at(-100), at(-90)), 50, res(I, Claude)},
        {"idle 11 s after start: ready", false, {}, session(SessionStatus::idle, at(-100), at(-89)), 0,
            res(R, Claude, at(-89))},
        {"idle without dates", false, {}, session(SessionStatus::idle), 0, res(I, Claude)},
        {"ready but orca saw the session end", false, orca(Phase::done, at(-100), at(-89), true),
            session(SessionStatus::idle, at(-100), at(-89)), 0, res(I, Claude)},
        {"ready; orca session end before the turn", false, orca(Phase::done, at(-100), at(-95), true),
            session(SessionStatus::idle, at(-100), at(-89)), 0, res(R, Claude, at(-89))},
        {"ready; orca done without boundary", false, orca(Phase::done, at(-100), at(-80)),
            session(SessionStatus::idle, at(-100), at(-89)), 0, res(R, Claude, at(-89))},
        {"waiting: orca start earlier", false, orcaWait,
            session(SessionStatus::waiting, at(-300), at(10) /* 12:00:10 */, QStringLiteral("permission")), 0,
            res(W, Claude, at(-5), QStringLiteral("permission"))},
        {"waiting without orca", false, {}, session(SessionStatus::waiting, at(-300), at(10)), 0,
            res(W, Claude, at(10))},
        {"waiting with no dates", false, {}, session(SessionStatus::waiting), 0, res(W, Claude)},
        {"waiting with orca not waiting", false, idleOrca, session(SessionStatus::waiting, {}, at(10)), 0,
            res(W, Claude, at(10))},
    };
    for (const Case& c : cases) {
        // The resolver takes the Orca state and the session as pointers, null for none. They point
        // into the case itself, which outlives the call.
        const Resolution got = AgentRowBuilder::resolve(
            c.paused, c.orca ? &*c.orca : nullptr, c.claude ? &*c.claude : nullptr, c.cpu, c.now);
        // EXPECT rather than ASSERT, so one wrong field does not hide the others or the cases that
        // follow.
        EXPECT_EQ(got.status, c.expected.status) << c.what;
        EXPECT_EQ(got.source, c.expected.source) << c.what;
        EXPECT_EQ(got.since, c.expected.since) << c.what;
        EXPECT_EQ(got.waitingFor, c.expected.waitingFor) << c.what;
    }
}

TEST(AgentRowBuilder, BuildsRowsFromTheirSources)
{
    AgentProcess claude;
    claude.pid = 100;
    claude.kind = AgentKind::claude;
    claude.startSec = 1111;
    claude.tty = QStringLiteral("pts/3");
    claude.host = QStringLiteral("kitty");
    claude.teamMember = QStringLiteral("lena");
    claude.terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), {}});
    claude.orcaPaneKey = QStringLiteral("pane-1");
    AgentProcess codex;
    codex.pid = 200;
    codex.kind = AgentKind::codex;
    codex.startSec = 2222;

    // Filed under pid 100 alone in the call below. The Codex agent therefore has no sample, which
    // is what the empty fields at the end of the test rest on.
    AgentTreeUsage usage;
    usage.memoryBytes = 4096;
    usage.childCount = 3;
    usage.cwd = QStringLiteral("/w/app/api");
    usage.gitBranch = QStringLiteral("main");
    usage.repository = GitRepository {QStringLiteral("/w/app"), QStringLiteral("main")};

    ClaudeSession waitingSession = session(SessionStatus::waiting, at(-100), at(-10), QStringLiteral("your approval"));
    // The busy session under 200 is a trap: if the builder matched sessions by pid without looking
    // at the agent's kind, the Codex row would take its status and id from it.
    const QHash<qint32, ClaudeSession> sessions = {{100, waitingSession}, {200, session(SessionStatus::busy)}};
    // The key equals the Claude agent's orcaPaneKey, which is how the state finds its row. The
    // phase is idle, so the session's waiting and its date at(-10) decide the status, while the
    // pane state is still carried on the row.
    const QHash<QString, OrcaAgentState> panes = {{QStringLiteral("pane-1"), orca(Phase::idle, at(-5), at(-5))}};

    // The agents go in with Codex first, so finding Claude at index 0 shows that the rows were
    // sorted and not left in input order.
    const QList<AgentRow> rows
        = AgentRowBuilder::rows({codex, claude}, {{100, usage}}, {{100, 3.5}, {200, 50.0}}, {}, panes, sessions, noon);
    // This has to be an ASSERT: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(rows.size(), 2);
    const AgentRow& c = rows[0]; // waiting sorts first
    EXPECT_EQ(c.pid, 100);
    EXPECT_EQ(c.startSec, 1111u);
    EXPECT_EQ(c.tty(), QStringLiteral("pts/3"));
    EXPECT_EQ(c.host(), QStringLiteral("kitty"));
    EXPECT_EQ(c.teamMember(), QStringLiteral("lena"));
    EXPECT_EQ(c.terminal(), claude.terminal);
    EXPECT_EQ(c.orcaPaneKey(), QStringLiteral("pane-1"));
    EXPECT_EQ(c.orcaState(), panes.value(QStringLiteral("pane-1")));
    EXPECT_EQ(c.cwd(), QStringLiteral("/w/app/api"));
    EXPECT_EQ(c.memoryBytes, 4096u);
    EXPECT_EQ(c.childCount, 3);
    EXPECT_EQ(c.gitBranch(), QStringLiteral("main"));
    EXPECT_EQ(c.project(), QStringLiteral("app"));
    EXPECT_EQ(c.projectSubpath(), QStringLiteral("api"));
    EXPECT_EQ(c.cpuPercent, 3.5);
    EXPECT_EQ(c.status, AgentStatus::waiting);
    EXPECT_EQ(c.statusSource, AgentStatusSource::claude);
    EXPECT_EQ(c.statusSince, at(-10));
    EXPECT_EQ(c.waitingFor(), QStringLiteral("your approval"));
    EXPECT_EQ(c.claudeSessionId(), QStringLiteral("s-1"));
    EXPECT_EQ(c.sessionRead(), SessionRead::waiting(QStringLiteral("your approval")));
    EXPECT_EQ(c.taskTitle, std::nullopt);
    EXPECT_EQ(c.toolCall, std::nullopt);
    // The label joins the kind's name, the team member and the last part of the folder, so
    // /w/app/api gives "api".
    EXPECT_EQ(c.label(), QStringLiteral("Claude Code \u00B7 lena \u00B7 api"));

    // A Codex agent never takes a session, even one filed under its pid; no
    // sample leaves the sampled fields empty.
    const AgentRow& x = rows[1];
    EXPECT_EQ(x.pid, 200);
    EXPECT_EQ(x.claudeSessionId(), std::nullopt);
    EXPECT_EQ(x.sessionRead(), SessionRead::unavailable());
    EXPECT_EQ(x.status, AgentStatus::working);
    // With its session ignored and no pane, the CPU figure of 50.0 is the remaining evidence, and
    // it lies above the threshold of 10.
    EXPECT_EQ(x.statusSource, AgentStatusSource::cpu);
    EXPECT_EQ(x.cwd(), std::nullopt);
    EXPECT_EQ(x.memoryBytes, std::nullopt);
    EXPECT_EQ(x.gitBranch(), std::nullopt);
    EXPECT_EQ(x.project(), std::nullopt);
    EXPECT_EQ(x.projectSubpath(), std::nullopt);
    EXPECT_EQ(x.childCount, 0);
    EXPECT_EQ(x.orcaState(), std::nullopt);
}

// The project is the last part of the repository root, and the subpath is what follows the root in
// the working folder. A subpath is absent, not empty, at the root itself, with or without a
// trailing slash. The last case guards against a plain prefix test: "/w/application" begins with
// "/w/app" as text but is not inside it.
TEST(AgentRowBuilder, ProjectAndSubpath)
{
    struct Case {
        QString cwd;
        QString root;
        std::optional<QString> project;
        std::optional<QString> subpath;
    };
    const Case cases[] = {
        {QStringLiteral("/w/app/api"), QStringLiteral("/w/app"), QStringLiteral("app"), QStringLiteral("api")},
        {QStringLiteral("/w/app/api/v2"), QStringLiteral("/w/app"), QStringLiteral("app"), QStringLiteral("api/v2")},
        {QStringLiteral("/w/app"), QStringLiteral("/w/app"), QStringLiteral("app"), std::nullopt},
        {QStringLiteral("/w/app/"), QStringLiteral("/w/app"), QStringLiteral("app"), std::nullopt},
        {QStringLiteral("/w/application"), QStringLiteral("/w/app"), QStringLiteral("app"), std::nullopt},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        agent.pid = 5;
        agent.kind = AgentKind::aider;
        AgentTreeUsage usage;
        usage.cwd = c.cwd;
        usage.repository = GitRepository {c.root, std::nullopt};
        // The row is copied out of the list. A reference would dangle, since the list is a
        // temporary that is gone after this statement.
        const AgentRow row = AgentRowBuilder::rows({agent}, {{5, usage}}, {}, {}, {}, {}, noon).front();
        EXPECT_EQ(row.project(), c.project) << qPrintable(c.cwd);
        EXPECT_EQ(row.projectSubpath(), c.subpath) << qPrintable(c.cwd);
    }
}

TEST(AgentRowBuilder, RowsSortByStatusMemoryThenPid)
{
    // (pid, status via cpu/pause, memory)
    struct Spec {
        qint32 pid;
        bool paused;
        double cpu;
        std::optional<quint64> memory;
    };
    // Pids run downwards, so ties left in input order would come out wrong: 7 stands before 5 here
    // and must end up after it. Pid 9 has the most memory and still belongs last, because status
    // is compared before memory.
    const Spec specs[] = {
        {9, true, 0, 900},
        {8, false, 0, std::nullopt},
        {7, false, 50, 100},
        {6, false, 0, 500},
        {5, false, 50, 100},
        {4, false, 50, 300},
        {3, false, 0, 0},
        {2, false, 0, 500},
    };
    QList<AgentProcess> agents;
    QHash<qint32, AgentTreeUsage> usage;
    QHash<qint32, double> cpu;
    QSet<qint32> paused;
    for (const Spec& s : specs) {
        AgentProcess a;
        a.pid = s.pid;
        a.kind = AgentKind::codex;
        agents.append(a);
        // An agent without a memory figure gets no usage entry at all. Pid 3 has an entry of 0
        // bytes instead, and the expected order treats the two as equal, leaving the pid to
        // decide.
        if (s.memory) {
            AgentTreeUsage u;
            u.memoryBytes = *s.memory;
            usage.insert(s.pid, u);
        }
        cpu.insert(s.pid, s.cpu);
        if (s.paused)
            paused.insert(s.pid);
    }
    // A waiting agent through its session goes first.
    AgentProcess waiting;
    // It gets no CPU figure and no usage, so its first place can come from the session alone. That
    // session is found by its key, 99, as the pid stored inside it is 100.
    waiting.pid = 99;
    waiting.kind = AgentKind::claude;
    agents.append(waiting);
    const QList<AgentRow> rows
        = AgentRowBuilder::rows(agents, usage, cpu, paused, {}, {{99, session(SessionStatus::waiting)}}, noon);
    QList<qint32> order;
    for (const AgentRow& r : rows)
        order.append(r.pid);
    // working: 4 (300), 5 and 7 (100, lower pid first); idle: 2 and 6 (500), then 3 (0) and 8 (none) by pid.
    EXPECT_EQ(order, (QList<qint32> {99, 4, 5, 7, 2, 6, 3, 8, 9}));
}

TEST(AgentRowBuilder, OwnersOfPorts)
{
    // 1 <- 10 (agent A) <- 11 <- 12 (agent B) <- 13; 20 alone; 30's parent is missing.
    auto entry = [](qint32 pid, qint32 ppid) {
        ProcessEntry e;
        e.pid = pid;
        e.ppid = ppid;
        e.name = QStringLiteral("p");
        return e;
    };
    // Pids 1 and 29 appear as parents but have no entries of their own, so the walk up from 20 and
    // from 30 ends without meeting an agent.
    const ProcessTable table(
        {entry(10, 1), entry(11, 10), entry(12, 11), entry(13, 12), entry(20, 1), entry(30, 29)}, {});
    AgentRow a;
    a.pid = 10;
    a.kind = AgentKind::claude;
    // The folder is set through edit(), unlike pid and kind, which are plain members of the row.
    // It gives this row's label its second half, "shop".
    a.edit().cwd = QStringLiteral("/w/shop");
    AgentRow b;
    b.pid = 12;
    b.kind = AgentKind::codex;
    // A second row with the same pid but another kind. The expected "Codex" for 12 and 13 shows
    // that the first row given for a pid is the one used.
    AgentRow duplicate = b;
    duplicate.kind = AgentKind::gemini;

    // Each wanted pid is looked up from itself upwards: 11 reaches 10 in one step, 12 matches at
    // once, and 13 stops at 12 and does not go on to 10. Pid 99 is not in the table. Pids without
    // an owner are left out of the result, not mapped to an empty text.
    const auto owners = AgentRowBuilder::owners({11, 12, 13, 20, 30, 99}, table, {a, b, duplicate});
    EXPECT_EQ(owners.value(11), QStringLiteral("Claude Code \u00B7 shop"));
    EXPECT_EQ(owners.value(12), QStringLiteral("Codex")); // itself an agent: its own label
    EXPECT_EQ(owners.value(13), QStringLiteral("Codex")); // the nearest agent
    EXPECT_FALSE(owners.contains(20));
    EXPECT_FALSE(owners.contains(30));
    EXPECT_FALSE(owners.contains(99));
    EXPECT_EQ(owners.size(), 3);
    EXPECT_TRUE(AgentRowBuilder::owners({11}, table, {}).isEmpty());
}

TEST(AgentRowBuilder, RowsShareWhatTheLastPassMadeFromTheSameEvidence)
{
    // One pass's evidence, its strings made anew at each call as a refresh
    // reads them anew.
    struct Pass {
        QList<AgentProcess> agents;
        QHash<qint32, AgentTreeUsage> usage;
        QHash<QString, OrcaAgentState> panes;
        QHash<qint32, ClaudeSession> sessions;
    };
    // fromUtf8 makes a new string at each call, whereas a QStringLiteral would hand out the same
    // static data. Sharing between two passes thus has to come from comparing values, not from
    // strings that were one and the same already.
    const auto fresh = [](const char* text) { return QString::fromUtf8(text); };
    const auto pass = [&fresh] {
        AgentProcess agent;
        agent.pid = 100;
        agent.startSec = 1111;
        agent.startTicks = 5;
        agent.tty = fresh("pts/3");
        agent.host = fresh("kitty");
        agent.teamMember = fresh("lena");
        agent.terminal = TerminalLocator(TerminalLocator::Tmux {fresh("/tmp/s"), fresh("%1"), {}});
        agent.orcaPaneKey = fresh("pane-1");
        agent.program = {101};
        AgentTreeUsage usage;
        usage.memoryBytes = 4096;
        usage.cwd = fresh("/w/app/api");
        usage.gitBranch = fresh("main");
        usage.repository = GitRepository {fresh("/w/app"), fresh("main")};
        ClaudeSession s = session(SessionStatus::waiting, at(-100), at(-10), fresh("your approval"));
        // Replaces the literal id set by session(), so this string is made anew in each pass like
        // the rest.
        s.sessionId = fresh("s-1");
        return Pass {{agent}, {{100, usage}}, {{fresh("pane-1"), orca(Phase::idle, at(-5), at(-5))}}, {{100, s}}};
    };
    // Without a set of changes the builder is told nothing and has to compare everything; an empty
    // set is different and says that no agent changed.
    const auto build = [](const Pass& p, const QList<AgentRow>& previous,
                           const std::optional<QSet<qint32>>& changed = std::nullopt) {
        return AgentRowBuilder::rows(p.agents, p.usage, {}, {}, p.panes, p.sessions, noon, previous, changed);
    };
    // The agents whose process or folder changed between two passes, as the
    // monitor tells the builder when the table's reader finds none changed.
    const auto changes = [](const Pass& before, const Pass& now) {
        QSet<qint32> changed;
        for (const AgentProcess& agent : now.agents) {
            const auto last = std::find_if(before.agents.cbegin(), before.agents.cend(),
                [&agent](const AgentProcess& each) { return each.pid == agent.pid; });
            const auto sample = now.usage.constFind(agent.pid);
            const auto sampleBefore = before.usage.constFind(agent.pid);
            // The order of the tests matters: an agent missing from the earlier pass or from the
            // current samples counts as changed before last or sample is dereferenced. A missing
            // earlier sample is allowed and goes in as a null pointer.
            if (last == before.agents.cend() || sample == now.usage.cend()
                || !AgentRowBuilder::sameProcessAndFolder(false, *last,
                    sampleBefore == before.usage.cend() ? nullptr : &*sampleBefore, agent, *sample))
                changed.insert(agent.pid);
        }
        return changed;
    };
    const auto agent = [](Pass& p) -> AgentProcess& { return p.agents.front(); };
    const auto usage = [](Pass& p) -> AgentTreeUsage& { return p.usage[100]; };
    // What the row of the second pass holds of the first's lasting part.
    enum Outcome { shared, equalOwn, changed };
    struct Case {
        const char* change;
        std::function<void(Pass&)> apply;
        Outcome outcome;
    };
    // Memory and child count may change without ending the sharing, so they lie outside the
    // lasting part. A new startSec under the same pid is another process: its row must not share,
    // although the lasting contents compare equal. Moving to pane-2 also loses the pane state, as
    // the pass has a state for pane-1 only.
    const Case cases[] = {
        {"nothing", [](Pass&) {}, shared},
        {"figures of the pass", [&](Pass& p) { usage(p).memoryBytes = 1; usage(p).childCount = 2; }, shared},
        {"tty", [&](Pass& p) { agent(p).tty = QStringLiteral("pts/4"); }, changed},
        {"host", [&](Pass& p) { agent(p).host.reset(); }, changed},
        {"team member", [&](Pass& p) { agent(p).teamMember = QStringLiteral("ola"); }, changed},
        {"terminal", [&](Pass& p) { agent(p).terminal.reset(); }, changed},
        {"pane key", [&](Pass& p) { agent(p).orcaPaneKey = QStringLiteral("pane-2"); }, changed},
        {"program", [&](Pass& p) { agent(p).program = {102}; }, changed},
        {"start ticks", [&](Pass& p) { agent(p).startTicks = 6; }, changed},
        {"program replaced", [&](Pass& p) { agent(p).programReplaced = true; }, changed},
        {"program start", [&](Pass& p) { agent(p).programStartSec = 7; }, changed},
        {"another process, same pid", [&](Pass& p) { agent(p).startSec = 2222; }, equalOwn},
        {"folder", [&](Pass& p) { usage(p).cwd = QStringLiteral("/w/app/web"); }, changed},
        {"branch", [&](Pass& p) { usage(p).gitBranch = QStringLiteral("fix"); }, changed},
        {"repository", [&](Pass& p) { usage(p).repository->root = QStringLiteral("/w"); }, changed},
        {"no sample", [](Pass& p) { p.usage.clear(); }, changed},
        {"pane state", [](Pass& p) { p.panes.begin()->lastEventAt = at(-1); }, changed},
        {"no pane state", [](Pass& p) { p.panes.clear(); }, changed},
        {"session", [](Pass& p) { p.sessions[100].sessionId = QStringLiteral("s-2"); }, changed},
        {"session's words", [](Pass& p) { p.sessions[100].waitingFor = QStringLiteral("an answer"); }, changed},
        {"session's status", [](Pass& p) { p.sessions[100].status = SessionStatus::busy; }, changed},
    };
    // Each case, with everything compared and with the changes told: the
    // row of an agent told unchanged is not compared on its texts, so a
    // change of process or folder must be told, and one of pane or session
    // is still seen.
    for (const Case& c : cases) {
        // Both ways must give the same outcome, so telling the changes may save work but not alter
        // a row.
        for (const bool told : {false, true}) {
            const Pass first = pass();
            const QList<AgentRow> before = build(first, {});
            // A new pass for each run: apply changes it in place, and a change must not leak into
            // the next case.
            Pass now = pass();
            c.apply(now);
            const QList<AgentRow> rows = build(now, before, told ? std::optional(changes(first, now)) : std::nullopt);
            ASSERT_EQ(rows.size(), 1) << c.change;
            EXPECT_EQ(rows.front().sharesLasting(before.front()), c.outcome == shared) << c.change << told;
            EXPECT_EQ(rows.front().lasting() == before.front().lasting(), c.outcome != changed) << c.change << told;
            // Shared or not, the row holds what one built afresh holds.
            EXPECT_EQ(rows, build(now, {})) << c.change << told;
        }
    }
    // An agent of another kind without a pane, told unchanged, keeps its
    // part without a look at it; told changed, it is compared.
    const auto otherPass = [&] {
        // Codex takes no session, as the earlier test shows, and without a pane the row has
        // nothing to look up but its process and folder. The session left in the pass has no
        // effect on it.
        Pass p = pass();
        agent(p).kind = AgentKind::codex;
        agent(p).orcaPaneKey.reset();
        p.panes.clear();
        return p;
    };
    const Pass other = otherPass();
    const QList<AgentRow> before = build(other, {});
    Pass moved = otherPass();
    usage(moved).cwd = QStringLiteral("/w/app/web");
    // The changed folder puts pid 100 into the told set, so the row is compared, gets its own part
    // and shows the new folder.
    const QList<AgentRow> told = build(moved, before, changes(other, moved));
    EXPECT_FALSE(told.front().sharesLasting(before.front()));
    EXPECT_EQ(told.front().cwd(), QStringLiteral("/w/app/web"));
    // The evidence equals the first pass and the empty set reports no change, so the lasting part
    // of the earlier row is kept.
    EXPECT_TRUE(build(otherPass(), before, QSet<qint32>()).front().sharesLasting(before.front()));
}
