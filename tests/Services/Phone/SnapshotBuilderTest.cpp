// The phone's snapshot made from agent and port rows: what each field says,
// who may approve, which ports go, and how a picture too large for one frame
// is still sent.
#include "Services/Phone/SnapshotBuilder.h"
#include "Support/RelayFixtures.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

AgentRow agentRow(qint32 pid, AgentStatus status = AgentStatus::working, AgentKind kind = AgentKind::claude)
{
    AgentRow row;
    row.pid = pid;
    // The start second is part of what identifies a process, and adding the pid gives each row its
    // own.
    row.startSec = 1700000000 + quint64(pid);
    row.kind = kind;
    row.status = status;
    row.edit().cwd = QStringLiteral("/w/app%1").arg(pid);
    return row;
}

PortRow portRow(qint32 pid, qint64 port, ProcessGroup group = ProcessGroup::dev, bool started = true)
{
    PortRow row;
    row.pid = pid;
    row.name = QStringLiteral("node");
    row.ports = {port};
    row.group = group;
    row.isKillable = true;
    // Without a start second the row cannot be given an id, which the ports test relies on.
    if (started)
        row.startSec = 1700000000;
    return row;
}

// Keeps the handle maps together with the snapshot they were filled for. An id in the snapshot can
// be turned back into a process only through its own map, and passing the same maps to a second
// build shows which ids survive. Agents and ports have separate maps.
struct Built {
    HandleMap<ProcessKey> ids;
    HandleMap<ProcessKey> portIds;
    Relay::Snapshot snapshot;
};

// Starts from empty maps each time. A test about ids that last calls SnapshotBuilder::build itself
// with the maps returned here.
Built build(const SnapshotBuilder::Inputs& in)
{
    Built made;
    made.snapshot = SnapshotBuilder::build(in, made.ids, made.portIds);
    return made;
}

// Measures the encoded message, since that is what socketBudget limits. An encoding that yields
// nothing counts as zero bytes.
qsizetype sizeOf(const Relay::Snapshot& snapshot)
{
    return RelayMessage(snapshot).encoded().value_or(QByteArray()).size();
}

} // namespace

TEST(SnapshotBuilder, NothingListed)
{
    const Built built = build({});
    EXPECT_TRUE(built.snapshot.agents.isEmpty());
    EXPECT_EQ(built.snapshot.ports, QList<Relay::Port> {});
    EXPECT_EQ(built.snapshot.totals, Relay::Totals(0, 0, 0, 0));
    // "chat" and "usage" are listed even with their switches off; turning the switches on adds
    // "chat-on" and "usage-on" beside them.
    EXPECT_EQ(built.snapshot.features, QStringList({"chat", "usage"}));
}

TEST(SnapshotBuilder, AgentsCarryTheirRowsAsksAndWaits)
{
    SnapshotBuilder::Inputs in;
    AgentRow working = agentRow(1);
    // Ties this row to the session cost of 1.25 below. The codex row has no such id and so gets no
    // cost.
    working.edit().claudeSessionId = QStringLiteral("s1");
    // One character over the longest branch name that is sent whole.
    working.edit().gitBranch = QString(81, u'b');
    working.taskTitle = QString(80, u't');
    working.edit().project = QStringLiteral("shop");
    AgentRow paused = agentRow(2, AgentStatus::paused, AgentKind::codex);
    paused.edit().gitBranch = QString(80, u'b');
    paused.taskTitle = QStringLiteral("Plan");
    const AgentRow open = agentRow(3, AgentStatus::idle);
    const AgentRow queued = agentRow(4, AgentStatus::waiting);
    in.agents = {working, paused, open, queued};

    const QDateTime first = QDateTime::fromSecsSinceEpoch(1700000100, QTimeZone::utc());
    // Both entries belong to the same agent, 50 seconds apart, so the test can tell which of them
    // sets waitingSince.
    in.waits.queue = {{queued.member(), QStringLiteral("q"), first},
        {queued.member(), QStringLiteral("q"), first.addSecs(50)}};
    in.waits.today.insert(queued.member(), {QStringLiteral("q"), 90});
    auto usage = std::make_shared<UsageSnapshot>();
    usage->claudeBySession.insert(QStringLiteral("s1"), TokenUsage {.cost = 1.25});
    // Set apart from the one session's 1.25, so the totals show whether this figure is used or the
    // sessions are added up.
    usage->claudeTotal.cost = 4.5;
    in.usage = usage;
    // Neither of these two rows has the status waiting, so a "waiting" shown for the first can
    // only come from the ask it holds.
    in.heldAsk = [&](const ProcessKey& member) -> std::optional<Relay::PendingAsk> {
        if (member == working.member() || member == paused.member())
            return permissionAsk();
        return std::nullopt;
    };
    // Only the open agent gets filled-in access; the others keep the defaults of ChatAccess. Its
    // row says idle while its access says working, which shows which of the two wins.
    in.access = [&](const AgentRow& row) {
        ChatAccess access;
        if (row.pid == open.pid) {
            access = {true, false, PromptBlock::busy, true, AgentStatus::working};
        }
        return access;
    };
    in.ts = 1700000200.5;

    Built built = build(in);
    const Relay::Snapshot& s = built.snapshot;
    ASSERT_EQ(s.agents.size(), 4);
    // A held ask shows "waiting" unless the agent is paused.
    EXPECT_EQ(s.agents[0].status, "waiting");
    EXPECT_EQ(s.agents[1].status, "paused");
    // An open conversation's status comes before the row's.
    EXPECT_EQ(s.agents[2].status, "working");
    EXPECT_EQ(s.agents[3].status, "waiting");

    EXPECT_EQ(s.agents[0].waitingSince, 1700000000); // the ask's
    EXPECT_EQ(s.agents[3].waitingSince, 1700000100); // the first queue entry's
    EXPECT_EQ(s.agents[2].waitingSince, std::nullopt);
    EXPECT_EQ(s.agents[0].costToday, 1.25);
    // No known cost leaves the field out instead of sending zero.
    EXPECT_EQ(s.agents[1].costToday, std::nullopt);
    // The limit of 80 includes the ellipsis: 81 letters become 79 and the sign. The other row's 80
    // letters go uncut.
    EXPECT_EQ(s.agents[0].branch, QString(79, u'b') + u'\u2026');
    EXPECT_EQ(s.agents[1].branch, QString(80, u'b'));
    EXPECT_EQ(s.agents[0].title, std::nullopt); // titles are switched off
    EXPECT_EQ(s.agents[0].ask, permissionAsk());
    EXPECT_EQ(s.agents[0].project, "shop");
    EXPECT_EQ(s.agents[0].kind, "claude");
    EXPECT_EQ(s.agents[1].kind, "codex");
    EXPECT_EQ(s.agents[0].label, working.label());
    for (const Relay::Agent& agent : s.agents)
        EXPECT_FALSE(agent.canReply);
    // Default access gives a plain false here, while the two prompt fields below are left out
    // altogether.
    EXPECT_EQ(s.agents[0].canView, false);
    EXPECT_EQ(s.agents[0].promptMultiline, std::nullopt);
    EXPECT_EQ(s.agents[0].promptBlock, std::nullopt);
    EXPECT_EQ(s.agents[2].canView, true);
    EXPECT_EQ(s.agents[2].promptMultiline, true);
    EXPECT_EQ(s.agents[2].promptBlock, "busy");
    // Four agents are listed and 2 matches the two queue entries, though both come from one agent.
    // 4.5 is the usage total and 90 is today's figure from the waits.
    EXPECT_EQ(s.totals, Relay::Totals(4, 2, 4.5, 90));
    EXPECT_EQ(s.ts, 1700000200.5);

    // Ids stay while an agent is listed; one that left loses its id.
    in.switches.taskTitles = true;
    in.switches.chat = true;
    in.switches.usage = true;
    const QString kept = s.agents[1].id;
    const QString gone = s.agents[0].id;
    // Two agents have left and the other two have swapped places. An id must follow its process
    // and not its position in the list.
    in.agents = {paused, working};
    const Relay::Snapshot again = SnapshotBuilder::build(in, built.ids, built.portIds);
    EXPECT_EQ(again.agents[0].id, kept);
    EXPECT_EQ(again.agents[0].title, "Plan");
    EXPECT_EQ(again.agents[1].title, QString(80, u't'));
    EXPECT_EQ(again.features, QStringList({"chat", "chat-on", "usage", "usage-on"}));
    // The map held four agents; building with two removes the handles of the rest.
    EXPECT_EQ(built.ids.size(), 2);
    EXPECT_EQ(built.ids.key(gone), working.member());
    in.agents = {paused};
    // Run only for its effect on the id map. After it, the id of the agent that left leads to no
    // process.
    SnapshotBuilder::build(in, built.ids, built.portIds);
    EXPECT_FALSE(built.ids.key(gone));
}

TEST(SnapshotBuilder, ApprovalFollowsTheAgentsOwnPrompt)
{
    const TerminalLocator orca(TerminalLocator::Orca {QStringLiteral("term_0")});
    const TerminalLocator tmux(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), std::nullopt});
    // Approval pairs whether the phone may approve with what the agent asks instead. Approving
    // takes a permission wait, replies switched on, an Orca terminal, and Claude or Codex. The
    // plan case has tmux and replies off and still reports "plan", so what is asked does not
    // depend on being able to answer.
    const struct {
        const char* name;
        AgentKind kind;
        TerminalLocator terminal;
        std::optional<AgentWait> wait;
        bool replies;
        SnapshotBuilder::Approval approval;
    } cases[] = {
        {"claude in orca", AgentKind::claude, orca, AgentWait::permission, true, {true, std::nullopt}},
        {"codex in orca", AgentKind::codex, orca, AgentWait::permission, true, {true, std::nullopt}},
        {"gemini in orca", AgentKind::gemini, orca, AgentWait::permission, true, {false, std::nullopt}},
        {"replies off", AgentKind::claude, orca, AgentWait::permission, false, {false, std::nullopt}},
        {"in tmux", AgentKind::claude, tmux, AgentWait::permission, true, {false, std::nullopt}},
        {"question", AgentKind::claude, orca, AgentWait::question, true, {false, QStringLiteral("question")}},
        {"plan", AgentKind::claude, tmux, AgentWait::plan, false, {false, QStringLiteral("plan")}},
        {"unconfirmed", AgentKind::claude, orca, AgentWait::unconfirmed, true, {false, std::nullopt}},
        {"not waiting", AgentKind::claude, orca, std::nullopt, true, {false, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The status stays waiting in all cases, since approval gets the wait as its own argument.
        // "not waiting" therefore means that no wait is passed.
        AgentRow row = agentRow(7, AgentStatus::waiting, c.kind);
        row.edit().terminal = c.terminal;
        EXPECT_EQ(SnapshotBuilder::approval(row, c.wait, c.replies), c.approval) << c.name;
    }

    // In a snapshot, only a waiting row's fresh wait counts; the ask it
    // holds does not change what its own prompt allows.
    AgentRow waiting = agentRow(1, AgentStatus::waiting);
    waiting.edit().terminal = orca;
    // Has the same terminal and the same permission wait as the first row, so its idle status
    // alone must stop the approval.
    AgentRow idle = agentRow(2, AgentStatus::idle);
    idle.edit().terminal = orca;
    AgentRow asking = agentRow(3, AgentStatus::waiting);
    SnapshotBuilder::Inputs in;
    in.agents = {waiting, idle, asking};
    in.freshWaits = {{waiting.member(), AgentWait::permission}, {idle.member(), AgentWait::permission},
        {asking.member(), AgentWait::question}};
    in.switches.replies = true;
    in.heldAsk = [&](const ProcessKey& member) -> std::optional<Relay::PendingAsk> {
        return member == asking.member() ? std::optional(questionAsk()) : std::nullopt;
    };
    const Relay::Snapshot s = build(in).snapshot;
    EXPECT_TRUE(s.agents[0].canApprove);
    EXPECT_FALSE(s.agents[1].canApprove);
    // "asks" comes from the agent's own fresh wait, while "ask" is the one held for it.
    EXPECT_EQ(s.agents[2].asks, "question");
    EXPECT_EQ(s.agents[2].ask, questionAsk());
}

TEST(SnapshotBuilder, PortsAreTheFirstFortyDevAndDataRows)
{
    HandleMap<ProcessKey> ids;
    // Deliberately out of port order, with one row each for the exceptions: a data container, a
    // system process, a row with no start time and one that is not killable.
    QList<PortRow> rows {portRow(10, 5173), portRow(11, 3000), portRow(12, 8080),
        portRow(13, 5432, ProcessGroup::dataContainer), portRow(14, 22, ProcessGroup::system),
        portRow(15, 4000, ProcessGroup::dev, false), portRow(16, 9000)};
    rows[6].isKillable = false;
    rows[0].project = QStringLiteral("web");
    rows[0].framework = QStringLiteral("Vite");
    rows[0].memoryBytes = 1024;
    rows[0].cpuPercent = 2.5;
    QList<Relay::Port> ports = SnapshotBuilder::ports(rows, ids, true);
    QList<qint64> firsts;
    for (const Relay::Port& port : ports)
        firsts.append(port.ports.first());
    // Group comes before port: dev rows are sorted by port, then the data row follows, so 5432
    // stands after 9000. The system row with port 22 is left out.
    EXPECT_EQ(firsts, QList<qint64>({3000, 4000, 5173, 8080, 9000, 5432}));
    EXPECT_EQ(ports[1].id, std::nullopt); // no start time: no id, no stop
    EXPECT_EQ(ports[1].canStop, false);
    EXPECT_EQ(ports[0].canStop, true);
    EXPECT_EQ(ports[4].canStop, false); // not ours to stop
    EXPECT_EQ(ports[5].canStop, false); // a database
    EXPECT_EQ(ports[5].group, "data");
    EXPECT_EQ(ports[2].project, "web");
    EXPECT_EQ(ports[2].framework, "Vite");
    EXPECT_EQ(ports[2].memoryBytes, 1024u);
    EXPECT_EQ(ports[2].cpuPercent, 2.5);
    EXPECT_EQ(ids.key(*ports[0].id), ProcessKey({11, 1700000000}));
    // Six rows are sent, but the one without a start time takes no handle.
    EXPECT_EQ(ids.size(), 5);
    // Port 3000 could be stopped a moment ago. Passing false turns that off for the same row.
    EXPECT_EQ(SnapshotBuilder::ports(rows, ids, false)[0].canStop, false);

    // 50 rows: 40 go, and the ids of the rest are forgotten.
    const QString first = *ports[0].id;
    // These rows take ports 1100 to 1149, all below the earlier ones, so they fill the whole limit
    // when sorted.
    for (qint32 pid = 100; pid < 150; ++pid)
        rows.append(portRow(pid, 1000 + pid));
    ports = SnapshotBuilder::ports(rows, ids, true);
    EXPECT_EQ(ports.size(), 40);
    EXPECT_EQ(ids.size(), 40);
    // Forty ports counted from 1100 end at 1139.
    EXPECT_EQ(ports.last().ports.first(), 1139);
    EXPECT_NE(*ports[0].id, first); // port 1100 comes first now; 3000 is not sent
    EXPECT_FALSE(ids.key(first));
}

TEST(SnapshotBuilder, APictureTooLargeStillGoesOut)
{
    // Within the budget: as it is.
    SnapshotBuilder::Inputs in;
    for (qint32 pid = 1; pid <= 10; ++pid)
        in.agents.append(agentRow(pid));
    Relay::Snapshot small = build(in).snapshot;
    // fitting returns the snapshot to send along with what had to be left out of it.
    SnapshotBuilder::Fitted fitted = SnapshotBuilder::fitting(small);
    EXPECT_EQ(fitted.snapshot, small);
    EXPECT_FALSE(fitted.namesDropped);
    EXPECT_EQ(fitted.agentsDropped, 0);

    // 60 agents whose titles and branches make it too large: they go, the
    // agents stay.
    in = {};
    // With this switch off the snapshot has no titles, and the picture would be smaller than
    // intended.
    in.switches.taskTitles = true;
    for (qint32 pid = 1; pid <= 60; ++pid) {
        AgentRow row = agentRow(pid);
        row.taskTitle = QString(80, u't');
        row.edit().gitBranch = QString(80, u'b');
        in.agents.append(row);
    }
    // Every agent holds a plan ask as well, so asks add to the size and must go together with
    // titles and branches.
    in.heldAsk = [](const ProcessKey&) { return std::optional(planAsk(4000)); };
    // Gives the picture a port too, so the empty port list expected after fitting is not just an
    // empty input.
    in.ports = {portRow(10, 3000)};
    Relay::Snapshot named = build(in).snapshot;
    // If the picture already fitted, fitting would have nothing to drop and the checks below would
    // prove nothing.
    ASSERT_GT(sizeOf(named), RelayMessage::socketBudget);
    fitted = SnapshotBuilder::fitting(named);
    EXPECT_TRUE(fitted.namesDropped);
    EXPECT_EQ(fitted.agentsDropped, 0);
    EXPECT_EQ(fitted.snapshot.agents.size(), 60);
    EXPECT_EQ(fitted.snapshot.ports, QList<Relay::Port> {});
    for (const Relay::Agent& agent : fitted.snapshot.agents)
        EXPECT_TRUE(!agent.title && !agent.branch && !agent.ask);
    EXPECT_LE(sizeOf(fitted.snapshot), RelayMessage::socketBudget);

    // Still too large: agents go from the end, and the totals count the
    // agents sent and their waits (agents 1 and 60 wait, 60 twice over); the
    // figures of the day stay whole.
    for (Relay::Agent& agent : named.agents)
        agent.label = QString(200, u'l');
    // Added after the snapshot was built, so these waits reach fitting only through
    // queuedWaits(in). Labels are not dropped with the names, which is why 60 of them at 200
    // characters force agents out.
    in.waits.queue = {{in.agents[0].member(), QStringLiteral("q"), QDateTime::fromSecsSinceEpoch(1700000100)},
        {in.agents[59].member(), QStringLiteral("q"), QDateTime::fromSecsSinceEpoch(1700000200)},
        {in.agents[59].member(), QStringLiteral("q"), QDateTime::fromSecsSinceEpoch(1700000300)}};
    // Set by hand to match the 60 agents and three queue entries; 7.5 and 120 are the day's
    // figures that must come through unchanged.
    named.totals = Relay::Totals(60, 3, 7.5, 120);
    fitted = SnapshotBuilder::fitting(named, SnapshotBuilder::queuedWaits(in));
    // The exact number depends on the encoded size, so the test bounds it and uses it to work out
    // the other values.
    const qsizetype kept = fitted.snapshot.agents.size();
    EXPECT_EQ(fitted.agentsDropped, 60 - kept);
    EXPECT_GT(kept, 20);
    EXPECT_LT(kept, 60);
    // The last agent sent is still the one at that place in the full list, so the cut took the
    // tail.
    EXPECT_EQ(fitted.snapshot.agents.last().id, named.agents[kept - 1].id);
    // Fewer than 60 agents were kept, so agent 60 is gone with its two queue entries: three waits
    // become one.
    EXPECT_EQ(fitted.snapshot.totals, Relay::Totals(kept, 1, 7.5, 120));
    const qsizetype size = sizeOf(fitted.snapshot);
    EXPECT_LE(size, RelayMessage::socketBudget);
    // One agent more would not have fitted.
    Relay::Snapshot more = fitted.snapshot;
    // A copy of the last agent takes the place of the next one, whose label is just as long.
    more.agents.append(fitted.snapshot.agents.last());
    EXPECT_GT(sizeOf(more), RelayMessage::socketBudget);
}
