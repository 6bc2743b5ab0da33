#include "Services/Monitor/WaitTracker.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;
using Member = AgentController::Member;

namespace {

const Member a {101, 5000};
const Member b {202, 6000};
const Member c {303, 7000};

// A wall-clock time in `zone`, as an instant.
QDateTime local(const QTimeZone& zone, const QDate& day, const char* time)
{
    return QDateTime(day, QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")), zone).toUTC();
}

WaitTracker::Waiting listed(Member member, const char* label, std::optional<QDateTime> since = std::nullopt)
{
    return {member, QString::fromUtf8(label), std::move(since)};
}

const Calendar utc(QTimeZone::utc());
const QDate day(2025, 6, 12);
QDateTime at(const char* time)
{
    return local(QTimeZone::utc(), day, time);
}

} // namespace

TEST(WaitTracker, EmptyUpdate)
{
    WaitTracker tracker;
    const WaitSnapshot snapshot = tracker.update({}, at("10:00:00"), utc);
    EXPECT_TRUE(snapshot.queue.isEmpty());
    EXPECT_TRUE(snapshot.today.isEmpty());
    EXPECT_EQ(snapshot.totalToday(), 0.0);
    EXPECT_EQ(tracker.day(), at("00:00:00"));
}

TEST(WaitTracker, StartsOnlyMoveEarlier)
{
    WaitTracker tracker;
    // No start given: the wait starts at this update.
    WaitSnapshot s = tracker.update({listed(a, "A")}, at("10:00:00"), utc);
    EXPECT_EQ(s.queue.value(0).since, at("10:00:00"));
    // An earlier reported start moves it back; a later one leaves it.
    s = tracker.update({listed(a, "A", at("09:59:00"))}, at("10:00:10"), utc);
    EXPECT_EQ(s.queue.value(0).since, at("09:59:00"));
    s = tracker.update({listed(a, "A2", at("10:00:05"))}, at("10:00:20"), utc);
    EXPECT_EQ(s.queue.value(0), (WaitingAgent {a, QStringLiteral("A2"), at("09:59:00")}));
    EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 80.0);
    // Listed twice: the last label and the earliest start.
    s = tracker.update({listed(a, "first", at("09:58:00")), listed(a, "second", at("09:59:30"))}, at("10:00:30"), utc);
    ASSERT_EQ(s.queue.size(), 1);
    EXPECT_EQ(s.queue[0], (WaitingAgent {a, QStringLiteral("second"), at("09:58:00")}));
}

// A start later than the previous update belongs to a wait that began since:
// the one open then has ended in between, and the new one keeps its own start
// rather than inheriting the old one's.
TEST(WaitTracker, AStartAfterThePreviousUpdateIsANewWait)
{
    WaitTracker tracker;
    WaitSnapshot s = tracker.update({listed(a, "A", at("09:58:00"))}, at("10:00:00"), utc);
    s = tracker.update({listed(a, "A", at("10:01:30"))}, at("10:02:00"), utc);
    ASSERT_EQ(s.queue.size(), 1);
    EXPECT_EQ(s.queue[0].since, at("10:01:30"));
    // 09:58:00 to 10:01:30, then 10:01:30 to 10:02:00.
    EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 240.0);
    EXPECT_DOUBLE_EQ(tracker.closedToday().value(a).seconds, 210.0);
    // The same wait reported again (its start before the last update) goes on.
    s = tracker.update({listed(a, "A", at("10:01:30"))}, at("10:03:00"), utc);
    EXPECT_EQ(s.queue.value(0).since, at("10:01:30"));
    EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 300.0);
}

TEST(WaitTracker, TwoWaitsOfOneDayAddUpUnderTheFirstLabel)
{
    WaitTracker tracker;
    tracker.update({listed(a, "Claude Code · shop", at("10:00:00"))}, at("10:00:00"), utc);
    tracker.update({}, at("10:05:00"), utc);
    EXPECT_EQ(tracker.closedToday().value(a), (WaitTotal {QStringLiteral("Claude Code · shop"), 300}));
    tracker.update({listed(a, "Claude Code · lena · shop", at("11:00:00"))}, at("11:00:00"), utc);
    WaitSnapshot s = tracker.update({listed(a, "Claude Code · lena · shop")}, at("11:01:00"), utc);
    // While the second wait runs the total carries the closed wait's label.
    EXPECT_EQ(s.today.value(a), (WaitTotal {QStringLiteral("Claude Code · shop"), 360}));
    EXPECT_EQ(s.queue.value(0).label, QStringLiteral("Claude Code · lena · shop"));
    s = tracker.update({}, at("11:02:00"), utc);
    EXPECT_EQ(s.today.value(a), (WaitTotal {QStringLiteral("Claude Code · shop"), 420}));
    EXPECT_TRUE(s.queue.isEmpty());
    EXPECT_DOUBLE_EQ(s.totalToday(), 420.0);
}

TEST(WaitTracker, QueueIsLongestFirstThenLowerPid)
{
    WaitTracker tracker;
    const Member lowPid {50, 9};
    const WaitSnapshot s = tracker.update({listed(c, "C", at("10:00:00")), listed(b, "B", at("09:00:00")),
                                              listed(lowPid, "L", at("10:00:00")), listed(a, "A", at("10:00:00"))},
        at("10:30:00"), utc);
    QList<qint32> order;
    for (const WaitingAgent& w : s.queue)
        order.append(w.member.pid);
    EXPECT_EQ(order, (QList<qint32> {202, 50, 101, 303}));
    EXPECT_DOUBLE_EQ(s.totalToday(), 5400 + 3 * 1800);
}

TEST(WaitTracker, NegativeSpansCountNothing)
{
    WaitTracker tracker;
    // A start reported after `now` (clock skew): the wait counts 0, not less.
    WaitSnapshot s = tracker.update({listed(a, "A", at("10:10:00"))}, at("10:00:00"), utc);
    EXPECT_EQ(s.today.value(a).seconds, 0.0);
    s = tracker.update({}, at("10:05:00"), utc);
    EXPECT_EQ(s.today.value(a).seconds, 0.0);
}

TEST(WaitTracker, ClockSetBackAcrossMidnightIsANewDay)
{
    WaitTracker tracker;
    tracker.update({listed(a, "A", at("00:10:00"))}, at("00:10:00"), utc);
    tracker.update({}, at("00:20:00"), utc);
    EXPECT_EQ(tracker.closedToday().size(), 1);
    const QDateTime yesterday = local(QTimeZone::utc(), day.addDays(-1), "23:50:00");
    const WaitSnapshot s = tracker.update({}, yesterday, utc);
    EXPECT_TRUE(s.today.isEmpty());
    EXPECT_EQ(tracker.day(), local(QTimeZone::utc(), day.addDays(-1), "00:00:00"));
}

// The rollover in a plain zone and in New York on the night before the clocks
// go forward (9 March 2025) and back (2 November 2025).
TEST(WaitTracker, MidnightRolloverInTwoZones)
{
    struct Case {
        const char* zone;
        QDate first;
    };
    const Case cases[] = {
        {"Europe/Berlin", QDate(2025, 6, 11)},
        {"America/New_York", QDate(2025, 3, 8)},
        {"America/New_York", QDate(2025, 11, 1)},
    };
    for (const Case& kase : cases) {
        SCOPED_TRACE(kase.zone);
        const QTimeZone zone(kase.zone);
        ASSERT_TRUE(zone.isValid());
        const Calendar calendar(zone);
        const QDate next = kase.first.addDays(1);
        WaitTracker tracker;

        // b waited 23:50 to 23:55; c is listed at the day's last update.
        tracker.update(
            {listed(b, "B", local(zone, kase.first, "23:50:00"))}, local(zone, kase.first, "23:50:00"), calendar);
        tracker.update({}, local(zone, kase.first, "23:55:00"), calendar);
        tracker.update(
            {listed(c, "C", local(zone, kase.first, "23:58:00"))}, local(zone, kase.first, "23:58:00"), calendar);
        WaitSnapshot s = tracker.update({listed(a, "A", local(zone, kase.first, "23:59:00")), listed(c, "C")},
            local(zone, kase.first, "23:59:30"), calendar);
        EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 30);
        EXPECT_DOUBLE_EQ(s.today.value(b).seconds, 300);
        EXPECT_DOUBLE_EQ(s.today.value(c).seconds, 90);

        // First update of the new day: the finished waits are gone, a's total
        // counts from midnight while its queue entry keeps 23:59:00, and c's
        // wait, which ended unseen, counts only from midnight.
        s = tracker.update({listed(a, "A")}, local(zone, next, "00:00:30"), calendar);
        EXPECT_EQ(tracker.day(), calendar.startOfDay(local(zone, next, "12:00:00")));
        EXPECT_EQ(s.today.size(), 2);
        EXPECT_FALSE(s.today.contains(b));
        EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 30);
        EXPECT_DOUBLE_EQ(s.today.value(c).seconds, 30);
        ASSERT_EQ(s.queue.size(), 1);
        EXPECT_EQ(s.queue[0].since, local(zone, kase.first, "23:59:00"));

        s = tracker.update({}, local(zone, next, "00:01:00"), calendar);
        EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 60);
        EXPECT_DOUBLE_EQ(s.totalToday(), 90);

        // Across the change of time the wait counts the hours that passed.
        tracker.update({listed(a, "A", local(zone, next, "01:00:00"))}, local(zone, next, "01:00:00"), calendar);
        s = tracker.update({}, local(zone, next, "04:00:00"), calendar);
        const double expected = double(local(zone, next, "01:00:00").secsTo(local(zone, next, "04:00:00")));
        EXPECT_DOUBLE_EQ(s.today.value(a).seconds, 60 + expected);
    }
}

TEST(WaitTracker, StartsTakeTheEarliestOfAMemberQueuedTwice)
{
    WaitSnapshot snapshot;
    snapshot.queue = {{a, QStringLiteral("A"), at("10:00:00")}, {b, QStringLiteral("B"), at("10:01:00")},
        {a, QStringLiteral("A"), at("09:00:00")}};
    const auto starts = snapshot.starts();
    EXPECT_EQ(starts.size(), 2);
    EXPECT_EQ(starts.value(a), at("09:00:00"));
    EXPECT_EQ(starts.value(b), at("10:01:00"));
    EXPECT_TRUE(WaitSnapshot {}.starts().isEmpty());
}

// Waits recorded by the copy before this one were counted up to when they
// were recorded: a wait still open then counts only its time after that, one
// that began later counts whole, and the queue keeps each wait's own start.
TEST(WaitTracker, CarriedOverWaitsAreNotCountedAgain)
{
    WaitTracker tracker;
    tracker.carryOver({{QStringLiteral("Claude Code · shop"), 60}}, at("10:01:00"), at("10:02:00"), utc);
    WaitSnapshot snapshot
        = tracker.update({listed(a, "Claude Code · shop", at("10:00:00")), listed(b, "Codex · api", at("10:01:30"))},
            at("10:02:00"), utc);
    EXPECT_EQ(snapshot.today.value(a).seconds, 60);
    EXPECT_EQ(snapshot.today.value(b).seconds, 30);
    EXPECT_DOUBLE_EQ(snapshot.totalToday(), 60 + 60 + 30);
    ASSERT_EQ(snapshot.queue.size(), 2);
    EXPECT_EQ(snapshot.queue[0].since, at("10:00:00"));
    // Closed, the wait keeps the same count.
    snapshot = tracker.update({listed(b, "Codex · api", at("10:01:30"))}, at("10:03:00"), utc);
    EXPECT_EQ(snapshot.today.value(a).seconds, 120);
    // The next day starts from its own midnight.
    snapshot = tracker.update({listed(c, "Aider · x", at("23:59:00"))}, local(QTimeZone::utc(), day.addDays(1), "00:01:00"), utc);
    EXPECT_EQ(snapshot.today.value(c).seconds, 60);
}

// After a restart the record names each agent's process: an agent still
// waiting (or waiting again) adds on to its one entry, shown once, while an
// agent that has gone keeps its own; two agents of one label stay apart.
TEST(WaitTracker, AnAgentCarriedOverByItsProcessKeepsOneEntry)
{
    WaitTracker tracker;
    tracker.carryOver({{{QStringLiteral("Claude Code · shop"), 60}, a}, {{QStringLiteral("Claude Code · shop"), 20}, b},
                          {{QStringLiteral("Codex · api"), 15}, c}},
        at("10:01:00"), at("10:02:00"), utc);
    const WaitSnapshot snapshot
        = tracker.update({listed(a, "Claude Code · shop", at("10:00:00"))}, at("10:02:00"), utc);
    EXPECT_EQ(snapshot.today.size(), 3);
    EXPECT_EQ(snapshot.today.value(a).seconds, 60 + 60);
    EXPECT_EQ(snapshot.today.value(b).seconds, 20);
    EXPECT_EQ(snapshot.today.value(c).seconds, 15);
    ASSERT_EQ(snapshot.queue.size(), 1);
    EXPECT_EQ(snapshot.queue[0].member, a);
    EXPECT_DOUBLE_EQ(snapshot.totalToday(), 120 + 20 + 15);
}


TEST(WaitTracker, AnAgentListedTwiceDoesNotKeepAnotherOpen)
{
    WaitTracker tracker;
    tracker.update({listed(a, "A"), listed(b, "B")}, at("10:00:00"), utc);
    // As many listings as open waits, but b is no longer among them.
    const WaitSnapshot s = tracker.update({listed(a, "A"), listed(a, "A")}, at("10:01:00"), utc);
    ASSERT_EQ(s.queue.size(), 1);
    EXPECT_EQ(s.queue[0].member, a);
    EXPECT_EQ(tracker.closedToday().value(b), (WaitTotal {QStringLiteral("B"), 60}));
}
