#include "Services/Waits/WaitRegistry.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Source = WaitSign::Source;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
const ProcessKey agent {42, 1000};

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(seconds * 1000));
}

// A notification hook of Claude Code as the URL road gives it: the session
// file read as it came.
WaitSign notification(double fileAt, bool fileWaits)
{
    WaitSign sign = WaitSign::unnamed(Source::hook);
    sign.sessionStatusAt = at(fileAt);
    sign.sessionWaits = fileWaits;
    sign.sessionReadNow = true;
    return sign;
}

WaitSign permissionRequest(quint64 request, double fileAt, bool fileWaits = false)
{
    WaitSign sign = WaitSign::hookRequest(QStringLiteral("s"), request);
    sign.sessionStatusAt = at(fileAt);
    sign.sessionWaits = fileWaits;
    return sign;
}

} // namespace

// One dialog seen through its permission request, the session file and the
// notification hook, in any order: one wait, told once, dated from its
// earliest sign.
TEST(WaitRegistryTest, TheSignsOfOneDialogAreOneWait)
{
    const QList<QList<WaitSign>> orders {
        {permissionRequest(1, 0), WaitSign::sessionWait(at(1)), notification(1, true)},
        {WaitSign::sessionWait(at(1)), notification(1, true), permissionRequest(1, 1, true)},
        {notification(1, true), permissionRequest(1, 1, true), WaitSign::sessionWait(at(1))},
    };
    for (const QList<WaitSign>& order : orders) {
        WaitRegistry waits;
        QSet<quint64> serials;
        double now = 1.2;
        int told = 0;
        for (const WaitSign& sign : order) {
            const WaitRegistry::Wait* wait = waits.see(agent, sign, at(now));
            ASSERT_TRUE(wait);
            serials.insert(wait->serial);
            told += waits.tell(wait->serial, at(now)) ? 1 : 0;
            now += 2;
        }
        EXPECT_EQ(serials.size(), 1);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(waits.waiting().value(agent), at(1));
    }
}

// A second dialog soon after the first is a wait of its own, told again; the
// first one's late signs open nothing.
TEST(WaitRegistryTest, ANewDialogIsANewWaitAndLateSignsOpenNothing)
{
    WaitRegistry waits;
    const quint64 first = waits.see(agent, permissionRequest(1, 0), at(0.1))->serial;
    ASSERT_TRUE(waits.tell(first, at(0.1)));
    waits.see(agent, WaitSign::sessionWait(at(0.2)), at(0.5));
    // Answered: the file moved on at 1.4 s, seen at 1.5 s.
    EXPECT_TRUE(waits.sessionMovedOn(agent, at(1.4), at(1.5), AgentStatus::working));
    EXPECT_FALSE(waits.waits(agent));
    // Its late signs: the file's wait read late, the notification read with
    // the file at rest from before the end.
    EXPECT_FALSE(waits.see(agent, WaitSign::sessionWait(at(0.2)), at(2)));
    EXPECT_FALSE(waits.see(agent, notification(1.4, false), at(2.5)));
    EXPECT_FALSE(waits.see(agent, permissionRequest(1, 0), at(2.6)));
    EXPECT_FALSE(waits.waits(agent));
    EXPECT_EQ(waits.sessionWaitOver(agent, at(0.2)), AgentStatus::working);

    // The next dialog, 6 s after the first was told.
    const WaitRegistry::Wait* second = waits.see(agent, permissionRequest(2, 1.4), at(6.1));
    ASSERT_TRUE(second);
    EXPECT_NE(second->serial, first);
    EXPECT_TRUE(waits.tell(second->serial, at(6.1)));

    // A third request while the second is open: the second's dialog is gone.
    const quint64 third = waits.see(agent, permissionRequest(3, 6.2, true), at(9))->serial;
    EXPECT_EQ(waits.openWaits(agent).size(), 1);
    EXPECT_EQ(waits.openWaits(agent).first()->serial, third);
}

// A server's requests are waits of their own, open side by side: each ends
// with its own word, and the agent waits while one is left.
TEST(WaitRegistryTest, ServerRequestsAreWaitsSideBySide)
{
    WaitRegistry waits;
    const WaitSign a = WaitSign::serverRequest(QStringLiteral("t1"), QStringLiteral("7"));
    const WaitSign b = WaitSign::serverRequest(QStringLiteral("t2"), QStringLiteral("8"));
    const quint64 first = waits.see(agent, a, at(0))->serial;
    const quint64 second = waits.see(agent, b, at(1))->serial;
    EXPECT_NE(first, second);
    EXPECT_TRUE(waits.tell(first, at(0)));
    EXPECT_TRUE(waits.tell(second, at(1)));
    // A sign that names no request belongs to what is open.
    EXPECT_EQ(waits.see(agent, WaitSign::unnamed(Source::server), at(2))->serial, first);
    EXPECT_TRUE(waits.end(agent, a, at(3), AgentStatus::working));
    EXPECT_TRUE(waits.waits(agent));
    EXPECT_EQ(waits.waiting().value(agent), at(1));
    EXPECT_FALSE(waits.see(agent, a, at(4))); // a late copy of the answered one
    EXPECT_TRUE(waits.end(agent, b, at(5), AgentStatus::working));
    EXPECT_FALSE(waits.waits(agent));
}

// A wait the copy before announced is told no more, and is known by its
// session file's moment only: a sign that carries none, or a later one, is a
// new dialog.
TEST(WaitRegistryTest, AWaitToldBeforeARestart)
{
    WaitRegistry waits;
    const WaitRegistry::Wait* before = waits.toldBefore(agent, WaitSign::sessionWait(at(5)), at(12));
    ASSERT_TRUE(before);
    const quint64 serial = before->serial;
    EXPECT_FALSE(waits.tell(serial, at(12)));
    EXPECT_EQ(waits.see(agent, notification(5, true), at(13))->serial, serial);
    const WaitRegistry::Wait* other = waits.see(agent, WaitSign::unnamed(Source::hook), at(14));
    ASSERT_TRUE(other);
    EXPECT_NE(other->serial, serial);
    EXPECT_TRUE(waits.tell(other->serial, at(14)));
}

// Agents no longer listed leave with their waits.
TEST(WaitRegistryTest, AgentsGoneLeaveWithTheirWaits)
{
    WaitRegistry waits;
    waits.see(agent, WaitSign::unnamed(Source::hook), at(0));
    waits.see({43, 1000}, WaitSign::unnamed(Source::hook), at(0));
    waits.keepOnly({ProcessKey {43, 1000}});
    EXPECT_FALSE(waits.waits(agent));
    EXPECT_TRUE(waits.waitsOf(agent).isEmpty());
    EXPECT_TRUE(waits.waits({43, 1000}));
}
