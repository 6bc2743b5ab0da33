#include "Services/Hooks/AgentEventCenter.h"

#include "Services/Settings/AppSettings.h"
#include "Support/TempHome.h"

#include <QSettings>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using Agent = AgentEventCenter::Agent;
using Notice = AgentEventCenter::Notice;
using Member = AgentEventCenter::Member;
using Phase = OrcaAgentState::Phase;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

Agent agent(AgentStatus status = AgentStatus::idle, qint32 pid = 42)
{
    return Agent {{pid, 1000}, QStringLiteral("Claude Code \u00B7 shop"), status, false, std::nullopt, std::nullopt,
        std::nullopt};
}

Agent claudeAgent(AgentStatus status, std::optional<double> since = std::nullopt)
{
    Agent row = agent(status);
    row.statusFromClaudeSession = true;
    if (since)
        row.statusSince = at(*since);
    return row;
}

Agent orcaAgent(Phase phase, double startedAt, std::optional<QString> tool = std::nullopt)
{
    Agent row = agent(AgentStatus::working);
    OrcaAgentState state;
    state.phase = phase;
    state.startedAt = at(startedAt);
    state.lastEventAt = at(startedAt);
    state.toolName = tool;
    if (tool)
        state.hookEvent = QStringLiteral("PreToolUse");
    row.orcaState = state;
    return row;
}

// A notice as the tests compare it: when, which kind, what text.
struct Posted {
    double at;
    AgentEventKind kind;
    QString body;
    friend bool operator==(const Posted&, const Posted&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Posted& p)
    {
        return out << p.at << " " << rawValue(p.kind).toStdString() << " \"" << p.body.toStdString() << "\"";
    }
};

class AgentEventCenterTest : public ::testing::Test {
protected:
    AgentEventCenterTest()
    {
        defaults = std::make_unique<QSettings>(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettings>(defaults.get());
        settings->setNotifyEnabled(true);
        settings->setNotifyMinWorkSec(20);
        settings->setCpuIdleDebounceSec(30);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& notice) {
            EXPECT_EQ(notice.title, QStringLiteral("Claude Code \u00B7 shop"));
            posted.append({secondsSinceStart, notice.kind, notice.body});
            notices.append(notice);
        };
    }

    void hook(double seconds, AgentEventKind kind, const Agent& row = agent())
    {
        secondsSinceStart = seconds;
        centre->handleHook(kind, row, at(seconds));
    }
    void progress(double seconds, const Agent& row = agent())
    {
        secondsSinceStart = seconds;
        centre->handleProgress(row, at(seconds));
    }
    void observe(double seconds, const QList<Agent>& rows)
    {
        secondsSinceStart = seconds;
        centre->observe(rows, at(seconds));
    }

    test::TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AgentEventCenter> centre;
    double secondsSinceStart = 0;
    QList<Posted> posted;
    QList<Notice> notices;
};

const QString waiting = QStringLiteral("Waiting for your answer");
const QString done = QStringLiteral("Done");
const QString cpuDone = QStringLiteral("Looks done (CPU went idle)");
constexpr auto start = AgentEventKind::start;
constexpr auto stop = AgentEventKind::stop;
constexpr auto input = AgentEventKind::input;

TEST_F(AgentEventCenterTest, HookEventsPostTheRightNotices)
{
    struct Step {
        double at;
        AgentEventKind kind;
    };
    struct Case {
        const char* name;
        double minWork;
        QList<Step> steps;
        QList<Posted> expected;
    };
    const QList<Case> cases {
        {"stop without a start is done at once", 100'000, {{5, stop}}, {{5, stop, done}}},
        {"a turn shorter than the minimum posts nothing", 20, {{0, start}, {19, stop}}, {}},
        {"a turn of exactly the minimum", 20, {{0, start}, {20, stop}}, {{20, stop, "Done after 20s"}}},
        {"durations are truncated and shortened", 20, {{0, start}, {125.9, stop}}, {{125.9, stop, "Done after 2m"}}},
        {"hours and minutes", 20, {{0, start}, {3 * 3600 + 61, stop}}, {{3 * 3600 + 61, stop, "Done after 3h 1m"}}},
        {"days and hours", 20, {{0, start}, {90'000, stop}}, {{90'000, stop, "Done after 1d 1h"}}},
        {"two stops within 10 s post once", 20, {{0, stop}, {9.9, stop}}, {{0, stop, done}}},
        {"two stops 10 s apart post twice", 20, {{0, stop}, {10, stop}}, {{0, stop, done}, {10, stop, done}}},
        {"an input and a stop are different kinds", 20, {{0, input}, {1, stop}},
            {{0, input, waiting}, {1, stop, done}}},
        {"a repeated input is posted once", 20, {{0, input}, {3, input}}, {{0, input, waiting}}},
        {"a start alone posts nothing", 20, {{0, start}}, {}},
        {"the start is used once", 20, {{0, start}, {30, stop}, {45, stop}},
            {{30, stop, "Done after 30s"}, {45, stop, done}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setNotifyMinWorkSec(c.minWork);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        posted.clear();
        for (const Step& step : c.steps)
            hook(step.at, step.kind);
        EXPECT_EQ(posted, c.expected);
    }
}

// Each wait is told once, however soon after the agent's last one: a second
// approval 6.6 s after the first was told (answered in 1.4 s), a second
// dialog of a turn whose first the session file ended, a second request of
// a server side by side with the first. The same wait told by several roads
// (its hook, the notification hook, the session file) is told once.
TEST_F(AgentEventCenterTest, EveryWaitIsToldOnceHoweverSoonAfterAnother)
{
    const auto file = [](AgentStatus status, double since) {
        Agent row = claudeAgent(status, since);
        row.sessionStatusAt = at(since);
        return row;
    };
    const auto request = [](quint64 id) { return WaitSign::hookRequest(QStringLiteral("s"), id); };
    const auto server = [](int id) { return WaitSign::serverRequest(QStringLiteral("t"), QString::number(id)); };

    // Answered by progress, asked again within 10 s.
    hook(0, input);
    progress(1.4);
    hook(8, input);
    EXPECT_EQ(posted, (QList<Posted> {{0, input, waiting}, {8, input, waiting}}));

    // Claude Code: the permission request, the file and the notification of
    // one dialog; the file moves on; the next dialog's request 4 s later.
    centre = std::make_unique<AgentEventCenter>(*settings);
    centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
    posted.clear();
    observe(0, {file(AgentStatus::working, 0)});
    secondsSinceStart = 1;
    centre->handleHook(input, file(AgentStatus::working, 0), at(1), request(1));
    observe(1.2, {file(AgentStatus::waiting, 1.1)});
    hook(3, input, file(AgentStatus::waiting, 1.1)); // its notification, late
    observe(4, {file(AgentStatus::working, 3.9)});
    EXPECT_TRUE(centre->awaitingInput().isEmpty());
    secondsSinceStart = 8;
    centre->handleHook(input, file(AgentStatus::working, 3.9), at(8), request(2));
    observe(8.1, {file(AgentStatus::waiting, 8.05)});
    EXPECT_EQ(posted, (QList<Posted> {{1, input, waiting}, {8, input, waiting}}));

    // Two requests of a server, side by side: each told; one answered leaves
    // the agent waiting on the other.
    centre = std::make_unique<AgentEventCenter>(*settings);
    centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
    posted.clear();
    secondsSinceStart = 0;
    centre->handleHook(input, agent(AgentStatus::working), at(0), server(1));
    secondsSinceStart = 2;
    centre->handleHook(input, agent(AgentStatus::working), at(2), server(2));
    centre->endWait(agent(AgentStatus::working), server(1), at(3));
    EXPECT_TRUE(centre->awaitingInput().contains(Member {42, 1000}));
    centre->endWait(agent(AgentStatus::working), server(2), at(4));
    EXPECT_TRUE(centre->awaitingInput().isEmpty());
    EXPECT_EQ(posted, (QList<Posted> {{0, input, waiting}, {2, input, waiting}}));
}

TEST_F(AgentEventCenterTest, NoticeCarriesTheAgentAndItsLabel)
{
    hook(0, input);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], (Notice {{42, 1000}, input, QStringLiteral("Claude Code \u00B7 shop"), waiting}));
}

TEST_F(AgentEventCenterTest, EventWithoutAgentOnlyRecordsTheLine)
{
    int changes = 0;
    QObject::connect(centre.get(), &AgentEventCenter::lastHookEventChanged, [&changes] { ++changes; });
    secondsSinceStart = 0;
    centre->handleHook(input, std::nullopt, t0);
    ASSERT_TRUE(centre->lastHookEvent());
    EXPECT_TRUE(centre->lastHookEvent()->endsWith(QStringLiteral(" \u00B7 input \u00B7 matches no agent")))
        << centre->lastHookEvent()->toStdString();
    EXPECT_TRUE(centre->awaitingInput().isEmpty());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(changes, 1);

    hook(1, stop);
    EXPECT_TRUE(centre->lastHookEvent()->endsWith(QStringLiteral(" \u00B7 stop \u00B7 Claude Code \u00B7 shop")));
    EXPECT_EQ(changes, 2);
}

TEST_F(AgentEventCenterTest, WaitsStartWithInputAndEndWithEvents)
{
    int changes = 0;
    QObject::connect(centre.get(), &AgentEventCenter::awaitingInputChanged, [&changes] { ++changes; });
    const Member key {42, 1000};

    hook(0, input);
    hook(20, input); // keeps the first start
    EXPECT_EQ(centre->awaitingInput(), (QHash<Member, QDateTime> {{key, at(0)}}));
    EXPECT_EQ(changes, 1);

    progress(30);
    EXPECT_TRUE(centre->awaitingInput().isEmpty());
    progress(31); // not waiting: nothing to tell
    EXPECT_EQ(changes, 2);

    for (AgentEventKind ending : {start, stop}) {
        hook(100, input);
        ASSERT_TRUE(centre->awaitingInput().contains(key));
        hook(101, ending);
        EXPECT_FALSE(centre->awaitingInput().contains(key)) << rawValue(ending).toStdString();
    }
}

TEST_F(AgentEventCenterTest, ObservedStatusEndsOrKeepsAWait)
{
    struct Case {
        const char* name;
        QList<std::optional<AgentStatus>> passes; // absent: the agent is gone
        bool stillWaiting;
    };
    const QList<Case> cases {
        {"back at work after waiting", {AgentStatus::waiting, AgentStatus::working}, false},
        {"already working when the wait began", {AgentStatus::working, AgentStatus::working}, true},
        {"working, then idle, then working again", {AgentStatus::working, AgentStatus::idle, AgentStatus::working},
            true},
        {"paused", {AgentStatus::waiting, AgentStatus::paused}, false},
        {"gone", {AgentStatus::waiting, std::nullopt}, false},
        {"still waiting", {AgentStatus::waiting, AgentStatus::ready}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        hook(0, input);
        double time = 1;
        for (const auto& status : c.passes) {
            observe(time++, status ? QList<Agent> {agent(*status)} : QList<Agent> {});
        }
        EXPECT_EQ(centre->awaitingInput().contains(Member {42, 1000}), c.stillWaiting);
    }
}

// A wait also ends once the agent's own session file shows a status it took
// after the wait began: a permission dialog refused in the terminal sends no
// stop event, and the agent rests at its prompt again.
TEST_F(AgentEventCenterTest, ALaterStatusInTheSessionFileEndsAWait)
{
    const Member key {42, 1000};
    const auto session = [](AgentStatus status, double since) {
        Agent row = claudeAgent(status);
        row.sessionStatusAt = at(since);
        return row;
    };
    // The dialog shows (the session waits since 0 s); the agent's own
    // notification about it comes 6 s later.
    observe(1, {session(AgentStatus::waiting, 0)});
    hook(6, input, session(AgentStatus::waiting, 0));
    observe(8, {session(AgentStatus::waiting, 0)});
    EXPECT_TRUE(centre->awaitingInput().contains(key));
    // Refused in the terminal: the session is at rest again, written at 12 s.
    observe(14, {session(AgentStatus::ready, 12)});
    EXPECT_FALSE(centre->awaitingInput().contains(key));

    // A wait that began after the session's last status change lasts.
    hook(80, input, session(AgentStatus::ready, 12));
    for (double time : {82, 90, 200})
        observe(time, {session(AgentStatus::ready, 12)});
    EXPECT_TRUE(centre->awaitingInput().contains(key));
    // Without a session file nothing but events end it.
    observe(210, {claudeAgent(AgentStatus::ready)});
    EXPECT_TRUE(centre->awaitingInput().contains(key));
    observe(220, {session(AgentStatus::working, 215)});
    EXPECT_FALSE(centre->awaitingInput().contains(key));
}

// An input event is a dialog, whatever the row showed when it came: a dialog
// that opens within one pass of the prompt finds the row still at rest.
TEST_F(AgentEventCenterTest, InputNoticeAlwaysAsksForAnAnswer)
{
    const QList<Agent> cases {
        claudeAgent(AgentStatus::ready, 0),
        claudeAgent(AgentStatus::idle),
        claudeAgent(AgentStatus::waiting, 0),
        claudeAgent(AgentStatus::working),
        agent(AgentStatus::idle), // no session file
    };
    double time = 0;
    for (const Agent& row : cases) {
        hook(time, input, row);
        ASSERT_FALSE(posted.isEmpty());
        EXPECT_EQ(posted.last(), (Posted {time, input, waiting})) << title(row.status).toStdString();
        hook(time + 1, start, row);
        time += 60;
    }
}

TEST_F(AgentEventCenterTest, NotificationsOffPostNothingButTrackEverything)
{
    settings->setNotifyEnabled(false);
    hook(0, start);
    hook(1, input);
    hook(30, stop);
    EXPECT_TRUE(posted.isEmpty());
    hook(31, input);
    EXPECT_TRUE(centre->awaitingInput().contains(Member {42, 1000}));

    // Nothing was recorded as posted, so the first notice after switching on
    // goes out even within 10 s of the dropped ones.
    settings->setNotifyEnabled(true);
    hook(32, stop);
    EXPECT_EQ(posted, (QList<Posted> {{32, stop, done}}));

    // Work stretches are still followed with notices off.
    settings->setNotifyEnabled(false);
    const Agent busy = agent(AgentStatus::working, 7);
    observe(0, {busy});
    EXPECT_FALSE(centre->tracker().stretches().isEmpty());
}

TEST_F(AgentEventCenterTest, OrcaStateChanges)
{
    struct Case {
        const char* name;
        Agent before;
        Agent after;
        QList<Posted> expected;
    };
    Agent claudeSourced = orcaAgent(Phase::done, 40);
    claudeSourced.statusFromClaudeSession = true;
    const QList<Case> cases {
        {"working to done after 25 s", orcaAgent(Phase::working, 0), orcaAgent(Phase::done, 25),
            {{50, stop, "Done after 25s"}}},
        {"working to idle after 10 s", orcaAgent(Phase::working, 0), orcaAgent(Phase::idle, 10), {}},
        {"blocked to done", orcaAgent(Phase::blocked, 0), orcaAgent(Phase::done, 60), {{50, stop, "Done after 1m"}}},
        {"starts waiting", orcaAgent(Phase::working, 0), orcaAgent(Phase::waiting, 5), {{50, input, waiting}}},
        {"about to ask through a tool", orcaAgent(Phase::working, 0),
            orcaAgent(Phase::working, 5, QStringLiteral("AskUserQuestion")), {{50, input, waiting}}},
        {"from one waiting state to another", orcaAgent(Phase::blocked, 0), orcaAgent(Phase::waiting, 5), {}},
        {"status from the Claude session", orcaAgent(Phase::working, 0), claudeSourced, {}},
        {"unchanged", orcaAgent(Phase::working, 0), orcaAgent(Phase::working, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        posted.clear();
        observe(0, {c.before});
        observe(50, {c.after});
        EXPECT_EQ(posted, c.expected);
    }

    centre = std::make_unique<AgentEventCenter>(*settings);
    observe(0, {orcaAgent(Phase::working, 0)});
    EXPECT_TRUE(centre->anyOrcaWorking());
    observe(1, {orcaAgent(Phase::done, 1)});
    EXPECT_FALSE(centre->anyOrcaWorking());
}

TEST_F(AgentEventCenterTest, ClaudeSessionStatusChanges)
{
    struct Pass {
        double at;
        Agent row;
    };
    struct Case {
        const char* name;
        QList<Pass> passes;
        QList<Posted> expected;
    };
    const QList<Case> cases {
        {"working, waiting, working, ready: the wait counts as work",
            {{0, claudeAgent(AgentStatus::working)}, {10, claudeAgent(AgentStatus::waiting)},
                {20, claudeAgent(AgentStatus::working)}, {40, claudeAgent(AgentStatus::ready)}},
            {{10, input, waiting}, {40, stop, "Done after 40s"}}},
        {"from a dialog straight back to the prompt: refused, not done",
            {{0, claudeAgent(AgentStatus::working)}, {10, claudeAgent(AgentStatus::waiting)},
                {40, claudeAgent(AgentStatus::ready)}},
            {{10, input, waiting}}},
        {"the end is the status's own start when known",
            {{0, claudeAgent(AgentStatus::working)}, {40, claudeAgent(AgentStatus::idle, 15)}}, {}},
        {"a short turn posts nothing", {{0, claudeAgent(AgentStatus::working)}, {19, claudeAgent(AgentStatus::ready)}},
            {}},
        {"first seen waiting, then at rest: told, refused, not done",
            {{0, claudeAgent(AgentStatus::waiting)}, {30, claudeAgent(AgentStatus::idle)}}, {{0, input, waiting}}},
        {"ready to idle posts nothing", {{0, claudeAgent(AgentStatus::ready)}, {30, claudeAgent(AgentStatus::idle)}},
            {}},
        {"paused posts nothing", {{0, claudeAgent(AgentStatus::working)}, {30, claudeAgent(AgentStatus::paused)}}, {}},
        {"not from the session: nothing",
            {{0, agent(AgentStatus::working)}, {10, agent(AgentStatus::waiting)}, {40, agent(AgentStatus::ready)}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        posted.clear();
        for (const Pass& pass : c.passes)
            observe(pass.at, {pass.row});
        EXPECT_EQ(posted, c.expected);
    }

    centre = std::make_unique<AgentEventCenter>(*settings);
    observe(0, {claudeAgent(AgentStatus::working)});
    EXPECT_TRUE(centre->anyClaudeWorking());
    observe(1, {});
    EXPECT_FALSE(centre->anyClaudeWorking());
}

TEST_F(AgentEventCenterTest, StopEventAndSessionChangePostOneFinishedNotice)
{
    observe(0, {claudeAgent(AgentStatus::working)});
    hook(21, stop);
    observe(25, {claudeAgent(AgentStatus::ready)});
    EXPECT_EQ(posted, (QList<Posted> {{21, stop, done}}));
}

// Pomarel quits while a Claude Code agent asks a question it announced, and
// starts again: the next copy takes over what the first handed over (through
// the file's form) and neither tells the wait again nor forgets when the turn
// began, unless it cannot be sure nothing happened in between.
TEST_F(AgentEventCenterTest, ATurnHandedOverAcrossARestart)
{
    // The session file's status as the agent row carries it.
    const auto session = [](AgentStatus status, double since, qint32 pid = 42, quint64 startSec = 1000) {
        Agent row = claudeAgent(status, since);
        row.member = {pid, startSec};
        row.sessionStatusAt = at(since);
        return row;
    };
    struct Case {
        const char* name;
        bool toldBefore; // notices were on in the first copy
        Agent after; // the agent as the second copy first sees it
        QList<Posted> expected;
    };
    const QList<Case> cases {
        {"nothing happened in between", true, session(AgentStatus::waiting, 5), {{40, stop, "Done after 40s"}}},
        {"the earlier copy told nothing", false, session(AgentStatus::waiting, 5),
            {{12, input, waiting}, {40, stop, "Done after 40s"}}},
        {"the session moved on after the handover", true, session(AgentStatus::waiting, 11),
            {{12, input, waiting}, {40, stop, done}}},
        {"another process with the pid", true, session(AgentStatus::waiting, 5, 42, 2000),
            {{12, input, waiting}, {40, stop, done}}},
        {"the status is not the session file's", true, agent(AgentStatus::waiting),
            {{14, input, waiting}, {40, stop, done}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Agent& later = c.after;
        const auto sink = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        settings->setNotifyEnabled(c.toldBefore);
        settings->setNotifyMinWorkSec(0);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        posted.clear();
        hook(0, start);
        observe(1, {session(AgentStatus::working, 0.5)});
        observe(5, {session(AgentStatus::waiting, 5)});
        hook(6, input);

        const std::optional<QByteArray> handed = centre->handOver(at(10)).encoded();
        ASSERT_TRUE(handed);
        const std::optional<TurnHandover> handover = TurnHandover::decode(*handed);
        ASSERT_TRUE(handover);
        settings->setNotifyEnabled(true);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        centre->takeOver(*handover);
        posted.clear();
        observe(12, {later});
        hook(14, input, later); // claude's own notice about the dialog, late
        hook(40, stop, later);
        EXPECT_EQ(posted, c.expected);
    }

    // A copy started after one that handed over a question it told at 6 s,
    // its session waiting since 5 s, in a turn begun at 0; it sees the agent
    // at 12 s.
    const auto startAfterHandover = [&] {
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        centre->takeOver(TurnHandover {at(10), {{{42, 1000}, at(0), at(0.5), at(6)}}});
        posted.clear();
        observe(12, {session(AgentStatus::waiting, 5)});
    };

    // A wait told before ends as any other; the next dialog is told.
    startAfterHandover();
    hook(13, input, session(AgentStatus::waiting, 5));
    observe(20, {session(AgentStatus::working, 20)});
    observe(25, {session(AgentStatus::waiting, 25)});
    EXPECT_EQ(posted, (QList<Posted> {{25, input, waiting}}));
    // Handed over once more by this copy, the wait it was told of counts as told.
    const TurnHandover again = centre->handOver(at(30));
    ASSERT_EQ(again.turns.size(), 1);
    EXPECT_EQ(again.turns[0].taskStart, at(0));
    EXPECT_EQ(again.turns[0].announcedAt, at(25));

    // The dialog answered and the next one up before a refresh saw the agent
    // work: claude's notice about the new one carries the session file's new
    // status time, read as it came, and is told at once; a notice that finds
    // the file unreadable is told too.
    for (const std::optional<double> readAt : {std::optional<double>(29), std::optional<double>()}) {
        startAfterHandover();
        hook(14, input, session(AgentStatus::waiting, 5));
        observe(16, {session(AgentStatus::waiting, 5)});
        Agent late = session(AgentStatus::waiting, 5);
        late.sessionStatusAt = readAt ? std::optional(at(*readAt)) : std::nullopt;
        hook(29.5, input, late);
        observe(30, {session(AgentStatus::waiting, 29)});
        EXPECT_EQ(posted, (QList<Posted> {{29.5, input, waiting}}));
    }
}

// The same across a restart for an agent with no session file (Codex on its
// app server): what vouches for the turn handed over is the server's word, as
// the next copy first hears of the thread, on when its turn began and whether
// it waits. A pass between that word and the wait's own report keeps it.
TEST_F(AgentEventCenterTest, ATurnHandedOverIsTakenUpByItsServersWord)
{
    struct Word {
        double turnStart;
        bool waiting;
    };
    struct Case {
        const char* name;
        std::optional<Word> word; // none: the server said nothing of a turn under way
        QList<Posted> expected;
    };
    const QList<Case> cases {
        {"the same turn still waits", Word {0, true}, {{40, stop, "Done after 40s"}}},
        {"a turn begun after the handover", Word {11, true}, {{13.6, input, waiting}, {40, stop, done}}},
        {"no word of a turn", std::nullopt, {{13.6, input, waiting}, {40, stop, done}}},
        {"the same turn, its wait answered meanwhile", Word {0, false},
            {{13.6, input, waiting}, {40, stop, "Done after 40s"}}},
    };
    const Agent codex = agent(AgentStatus::working);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sink = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        settings->setNotifyMinWorkSec(0);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        hook(0, start, codex);
        observe(1, {codex});
        hook(6, input, codex);
        const std::optional<TurnHandover> handover = TurnHandover::decode(*centre->handOver(at(10)).encoded());
        ASSERT_TRUE(handover);

        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        centre->takeOver(*handover);
        posted.clear();
        observe(12, {codex});
        if (c.word) {
            secondsSinceStart = 13;
            centre->takeUpTurn(codex, at(c.word->turnStart), c.word->waiting);
        }
        observe(13.2, {codex});
        hook(13.6, input, codex); // the server's wait, reported a moment later
        observe(14, {codex});
        progress(20, codex);
        hook(40, stop, codex);
        EXPECT_EQ(posted, c.expected);
    }
}

// Codex waits announced before a restart are known by the server's requests
// they were for: the next copy announces a wait for another request of the
// same turn, asked while no copy ran, as soon as the server names that
// request, before or after the session's wait is reported; each request
// still waiting that was announced is not announced again. A wait announced
// before its request came is named by its session, and its first request is
// not announced again. A record of the version before, which names no
// request, is taken by the turn alone, as before.
TEST_F(AgentEventCenterTest, WaitsHandedOverAreKnownByTheirServersRequests)
{
    struct Case {
        const char* name;
        QStringList announced; // the requests the copy before named
        QStringList waits; // the requests the server names now
        bool namedFirst; // named before the wait is reported
        int told;
        bool olderRecord; // the handover is read as the version before wrote it
        QStringList handedAgain;
    };
    const QString first = QStringLiteral("t#1");
    const QString second = QStringLiteral("t#2");
    const QString third = QStringLiteral("t#3");
    const QList<Case> cases {
        {"the same request still waits", {first}, {first}, false, 0, false, {first}},
        {"the same request, named first", {first}, {first}, true, 0, false, {first}},
        {"another request of the same turn", {first}, {second}, false, 1, false, {second, first}},
        {"another request, named first", {first}, {second}, true, 1, false, {second, first}},
        {"a wait told before its request came", {}, {second}, false, 0, false, {second}},
        {"a record that names no request", {}, {second}, false, 0, true, {second}},
        {"no request named now", {first}, {}, false, 0, false, {QStringLiteral("t"), first}},
        {"two requests still wait", {first, second}, {first, second}, false, 0, false, {first, second}},
        {"two requests, named first", {first, second}, {first, second}, true, 0, false, {first, second}},
        {"one of two answered and a third asked", {first, second}, {second, third}, false, 1, false,
            {second, third, first}},
        {"the same, named first", {first, second}, {second, third}, true, 1, false, {second, third, first}},
    };
    const Agent codex = agent(AgentStatus::working);
    const auto request = [](const QString& id) { return WaitSign {WaitSign::Source::server, id}; };
    // The session's wait as the client reports it, before its request.
    const WaitSign session = WaitSign::serverThread(QStringLiteral("t"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sink = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        hook(0, AgentEventKind::start, codex);
        observe(1, {codex});
        centre->handleHook(AgentEventKind::input, codex, at(6), session);
        for (const QString& each : c.announced)
            centre->noteWaitRequest(codex, request(each), at(6.2));
        std::optional<TurnHandover> handover = TurnHandover::decode(*centre->handOver(at(10)).encoded());
        ASSERT_TRUE(handover);
        ASSERT_EQ(handover->turns.size(), 1);
        EXPECT_EQ(handover->turns[0].announcedRequests, c.announced.isEmpty() ? QStringList {"t"} : c.announced);
        if (c.olderRecord)
            handover->turns[0].announcedRequests.clear();

        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = sink;
        centre->takeOver(*handover);
        posted.clear();
        observe(12, {codex});
        secondsSinceStart = 13;
        centre->takeUpTurn(codex, at(0), true);
        const double namedAt = c.namedFirst ? 13.2 : 13.8;
        if (c.namedFirst) {
            secondsSinceStart = namedAt;
            for (const QString& each : c.waits)
                centre->noteWaitRequest(codex, request(each), at(namedAt));
        }
        secondsSinceStart = 13.6;
        centre->handleHook(AgentEventKind::input, codex, at(13.6), session);
        if (!c.namedFirst) {
            secondsSinceStart = namedAt;
            for (const QString& each : c.waits)
                centre->noteWaitRequest(codex, request(each), at(namedAt));
        }
        observe(14, {codex});
        // A request is evidence of its wait: told as it is named.
        QList<Posted> expected;
        for (int i = 0; i < c.told; ++i)
            expected.append({namedAt, AgentEventKind::input, waiting});
        EXPECT_EQ(posted, expected);
        EXPECT_TRUE(centre->awaitingInput().contains(codex.member));
        // Handed over again, the waits told name their requests.
        const TurnHandover again = centre->handOver(at(20));
        ASSERT_EQ(again.turns.size(), 1);
        EXPECT_TRUE(again.turns[0].announcedAt);
        EXPECT_EQ(again.turns[0].announcedRequests, c.handedAgain);
    }
}

// An agent whose session comes to rest straight from a dialog (refused,
// broken off, or a question before any turn ran) finished no turn there: no
// "Done" is told, and the centre says so of that rest until the agent works
// again. A rest after work is a finished turn.
TEST_F(AgentEventCenterTest, ARestStraightFromADialogFinishedNoTurn)
{
    struct Case {
        const char* name;
        QList<Agent> passes;
        bool waitHeard; // the dialog came as an input event, the session at rest
        bool unfinished;
    };
    const QList<Case> cases {
        {"refused in a turn",
            {claudeAgent(AgentStatus::working), claudeAgent(AgentStatus::waiting, 10),
                claudeAgent(AgentStatus::ready, 40)},
            false, true},
        {"a start-up question, then rest",
            {claudeAgent(AgentStatus::waiting, 10), claudeAgent(AgentStatus::waiting, 10),
                claudeAgent(AgentStatus::ready, 40)},
            false, true},
        {"a dialog told by an event only", {claudeAgent(AgentStatus::idle), claudeAgent(AgentStatus::ready, 40)}, true,
            true},
        {"a finished turn", {claudeAgent(AgentStatus::working), claudeAgent(AgentStatus::ready, 40)}, false, false},
        {"refused, then a finished turn",
            {claudeAgent(AgentStatus::waiting, 10), claudeAgent(AgentStatus::ready, 20),
                claudeAgent(AgentStatus::working), claudeAgent(AgentStatus::ready, 40)},
            false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        posted.clear();
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        double time = 0;
        for (qsizetype i = 0; i < c.passes.size(); ++i) {
            if (c.waitHeard && i == c.passes.size() - 1)
                hook(time - 1, input, c.passes[i - 1]);
            observe(time, {c.passes[i]});
            time += 10;
        }
        const Agent& last = c.passes.last();
        EXPECT_EQ(centre->restsUnfinished(last.member, last.statusSince), c.unfinished);
        EXPECT_FALSE(centre->restsUnfinished(last.member, at(99)));
        EXPECT_TRUE(std::none_of(posted.cbegin(), posted.cend(), [](const Posted& p) { return p.kind == stop; })
            || !c.unfinished);
        // Another pass at the same rest keeps it; work ends it.
        observe(time, {last});
        EXPECT_EQ(centre->restsUnfinished(last.member, last.statusSince), c.unfinished);
        observe(time + 10, {claudeAgent(AgentStatus::working)});
        EXPECT_FALSE(centre->restsUnfinished(last.member, last.statusSince));
    }
}

// A dialog answered "yes" whose command runs too fast for a pass to see the
// agent work: the turn's stop event says it ran and finished, so its rest is
// a finished turn's, whichever of the two came first. The row and the notice
// agree: "Done" told, and no unfinished rest; or neither.
TEST_F(AgentEventCenterTest, ATurnEndedByItsStopEventFinishedHoweverFastItRan)
{
    enum class Event { pass, start, input, stop };
    struct Step {
        double at;
        Event event;
        Agent row;
    };
    struct Case {
        const char* name;
        QList<Step> steps;
        bool unfinished;
    };
    const Agent working = claudeAgent(AgentStatus::working);
    const Agent dialog = claudeAgent(AgentStatus::waiting, 2);
    const Agent rest = claudeAgent(AgentStatus::ready, 5);
    const QList<Case> cases {
        {"the stop before the pass that sees the rest",
            {{0, Event::start, working}, {2, Event::pass, dialog}, {5, Event::stop, rest}, {6, Event::pass, rest}},
            false},
        {"the stop after the pass that sees the rest",
            {{0, Event::start, working}, {2, Event::pass, dialog}, {6, Event::pass, rest}, {7, Event::stop, rest}},
            false},
        {"a dialog told by its event only, then the stop",
            {{0, Event::start, working}, {1, Event::pass, claudeAgent(AgentStatus::idle)},
                {2, Event::input, dialog}, {5, Event::stop, rest}, {6, Event::pass, rest}},
            false},
        {"refused: no stop", {{0, Event::start, working}, {2, Event::pass, dialog}, {6, Event::pass, rest}}, true},
        {"a stop, then a dialog whose start went unheard, refused",
            {{0, Event::start, working}, {1, Event::stop, claudeAgent(AgentStatus::ready, 1)},
                {1.5, Event::pass, claudeAgent(AgentStatus::ready, 1)}, {2, Event::pass, dialog},
                {6, Event::pass, rest}},
            true},
    };
    settings->setNotifyMinWorkSec(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        posted.clear();
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        for (const Step& step : c.steps) {
            switch (step.event) {
            case Event::pass:
                observe(step.at, {step.row});
                break;
            case Event::start:
                hook(step.at, start, step.row);
                break;
            case Event::input:
                hook(step.at, input, step.row);
                break;
            case Event::stop:
                hook(step.at, stop, step.row);
                break;
            }
        }
        observe(10, {rest});
        EXPECT_EQ(centre->restsUnfinished(rest.member, rest.statusSince), c.unfinished);
        // Of the turn the dialog was in.
        const bool toldDone = std::any_of(
            posted.cbegin(), posted.cend(), [](const Posted& p) { return p.kind == stop && p.at >= 2; });
        EXPECT_NE(toldDone, c.unfinished);
    }
}

// Quit and started again while an agent rests straight from a dialog (an
// Escape, a refusal): the next copy knows that rest finished no turn, as long
// as it is the same rest of the same process.
TEST_F(AgentEventCenterTest, ARestThatFinishedNoTurnStaysSoAcrossARestart)
{
    const auto session = [](AgentStatus status, double since, quint64 startSec = 1000) {
        Agent row = claudeAgent(status, since);
        row.member.startSec = startSec;
        row.sessionStatusAt = at(since);
        return row;
    };
    struct Case {
        const char* name;
        bool stopHeard; // the turn ran on after its dialog and ended with its stop event
        Agent after; // the agent as the second copy first sees it
        bool unfinished;
    };
    const QList<Case> cases {
        {"the same rest", false, session(AgentStatus::ready, 8), true},
        {"a turn finished", true, session(AgentStatus::ready, 8), false},
        {"the session moved on after the handover", false, session(AgentStatus::ready, 12), false},
        {"another process with the pid", false, session(AgentStatus::ready, 8, 2000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        hook(0, start, session(AgentStatus::working, 0));
        observe(1, {session(AgentStatus::working, 0)});
        observe(5, {session(AgentStatus::waiting, 4)});
        if (c.stopHeard)
            hook(8, stop, session(AgentStatus::waiting, 4));
        observe(9, {session(AgentStatus::ready, 8)});
        ASSERT_EQ(centre->restsUnfinished(Member {42, 1000}, at(8)), !c.stopHeard);

        const std::optional<QByteArray> handed = centre->handOver(at(10)).encoded();
        ASSERT_TRUE(handed);
        const std::optional<TurnHandover> handover = TurnHandover::decode(*handed);
        ASSERT_TRUE(handover);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->takeOver(*handover);
        observe(20, {c.after});
        EXPECT_EQ(centre->restsUnfinished(c.after.member, c.after.statusSince), c.unfinished);
        observe(22, {c.after});
        EXPECT_EQ(centre->restsUnfinished(c.after.member, c.after.statusSince), c.unfinished);
    }
}

// A Claude Code agent already waiting when it is first seen (a start-up
// question open as Pomarel starts, or an agent only now listed) waits for a
// real answer the user was not told of: it is announced, once, unless the
// copy of Pomarel before this one told it and handed that over. While a
// handover may still come, the announcement waits for it.
TEST_F(AgentEventCenterTest, AWaitFirstSeenIsAnnouncedUnlessTheCopyBeforeToldIt)
{
    const auto session = [](AgentStatus status, double since) {
        Agent row = claudeAgent(status, since);
        row.sessionStatusAt = at(since);
        return row;
    };
    // The copy before told the wait its session began at -30 s, and quit at -5 s.
    const TurnHandover toldBefore {at(-5), {{{42, 1000}, std::nullopt, std::nullopt, at(-29)}}};
    enum class Handover { none, expectedNoneCame, cameFirst, cameAfterAPass };
    struct Case {
        const char* name;
        Handover handover;
        TurnHandover handed;
        bool inputEventFirst; // the agent's own event told the wait before any pass
        QList<Posted> expected;
    };
    const QList<Case> cases {
        {"no handover to wait for", Handover::none, {}, false, {{0, input, waiting}}},
        {"a handover was due and none came", Handover::expectedNoneCame, {}, false, {{2, input, waiting}}},
        {"told before, handed over before the first pass", Handover::cameFirst, toldBefore, false, {}},
        {"told before, handed over after the first pass", Handover::cameAfterAPass, toldBefore, false, {}},
        {"another wait told before", Handover::cameFirst,
            TurnHandover {at(-40), {{{42, 1000}, std::nullopt, std::nullopt, at(-45)}}}, false, {{0, input, waiting}}},
        {"told by its own event", Handover::none, {}, true, {{-1, input, waiting}}},
    };
    const Agent asks = session(AgentStatus::waiting, -30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        posted.clear();
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        if (c.handover != Handover::none)
            centre->expectHandover();
        if (c.handover == Handover::cameFirst)
            centre->takeOver(c.handed);
        if (c.inputEventFirst)
            hook(-1, input, asks);
        observe(0, {asks});
        if (c.handover == Handover::expectedNoneCame || c.handover == Handover::cameAfterAPass)
            centre->takeOver(c.handed);
        for (double time : {2, 20, 40})
            observe(time, {asks});
        EXPECT_EQ(posted, c.expected);
    }
}

TEST_F(AgentEventCenterTest, CpuIdleGuessOnlyForAgentsWithoutBetterSignals)
{
    enum class Setup { none, orca, claude, openTurn, recentHook, oldHook };
    struct Case {
        const char* name;
        Setup setup;
        double workUntil; // working from 0 to this time, then idle
        bool expected;
    };
    const QList<Case> cases {
        {"a long stretch then idle", Setup::none, 25, true},
        {"a stretch shorter than the minimum", Setup::none, 15, false},
        {"an Orca pane", Setup::orca, 25, false},
        {"status from the Claude session", Setup::claude, 25, false},
        {"a hook-reported turn still open", Setup::openTurn, 25, false},
        {"a hook event in the last 600 s", Setup::recentHook, 25, false},
        {"the last hook event over 600 s ago", Setup::oldHook, 25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre = std::make_unique<AgentEventCenter>(*settings);
        centre->post = [this](const Notice& n) { posted.append({secondsSinceStart, n.kind, n.body}); };
        posted.clear();
        const auto row = [&c](AgentStatus status) {
            Agent r = c.setup == Setup::orca ? orcaAgent(Phase::idle, -5000) : agent(status);
            r.status = status;
            r.statusFromClaudeSession = c.setup == Setup::claude;
            return r;
        };
        // Hook events come before the stretch starts at 1000 s.
        if (c.setup == Setup::openTurn)
            hook(0, start, row(AgentStatus::working));
        if (c.setup == Setup::recentHook)
            progress(900, row(AgentStatus::working));
        if (c.setup == Setup::oldHook)
            progress(100, row(AgentStatus::working));
        const double origin = 1000;
        for (double t = 0; t <= c.workUntil; t += 5)
            observe(origin + t, {row(AgentStatus::working)});
        for (double t = c.workUntil + 5; t <= c.workUntil + 40; t += 5)
            observe(origin + t, {row(AgentStatus::idle)});
        // Only the CPU guess is looked at: a Claude-session agent gets its own notice.
        posted.removeIf([](const Posted& p) { return p.body != cpuDone; });
        const QList<Posted> expected
            = c.expected ? QList<Posted> {{origin + c.workUntil + 30, stop, cpuDone}} : QList<Posted> {};
        EXPECT_EQ(posted, expected);
    }
}

TEST_F(AgentEventCenterTest, DepartedAgentsAreForgotten)
{
    hook(0, start);
    observe(1, {}); // the agent left: its turn is dropped
    observe(2, {agent(AgentStatus::working)});
    hook(700, stop);
    EXPECT_EQ(posted, (QList<Posted> {{700, stop, done}}));
}

} // namespace
