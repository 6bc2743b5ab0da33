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

// A server's session that begins to wait is named at once by its session
// and the stretch of its waiting; its request, in either order, is the same
// wait. Another request of it, or another session's waiting, is a wait of
// its own; the session's word that it waits no more ends every wait of it
// and of no other session, and a late report of a stretch that ended opens
// nothing.
TEST(WaitRegistryTest, ASessionsWaitingAndItsRequestsNameItsWaits)
{
    const WaitSign t1 = WaitSign::serverThread(QStringLiteral("t"), 1);
    const WaitSign t2 = WaitSign::serverThread(QStringLiteral("t"), 2);
    const WaitSign u3 = WaitSign::serverThread(QStringLiteral("u"), 3);
    // The requests, each asked while its session waits.
    const auto asked = [](const QString& thread, const QString& request, const WaitSign& waiting) {
        WaitSign sign = WaitSign::serverRequest(thread, request);
        sign.stretchId = waiting.id;
        return sign;
    };
    const WaitSign r7 = asked(QStringLiteral("t"), QStringLiteral("7"), t1);
    const WaitSign r8 = asked(QStringLiteral("t"), QStringLiteral("8"), t1);
    const WaitSign q9 = asked(QStringLiteral("u"), QStringLiteral("9"), u3);
    struct Step {
        bool ends; // the sign ends its wait(s), or says the agent waits
        WaitSign sign;
    };
    struct Case {
        const char* name;
        QList<Step> steps;
        int waits; // waits opened
        int open; // waits open at the end
    };
    const QList<Case> cases {
        {"waiting, then its request", {{false, t1}, {false, r7}}, 1, 1},
        {"its request, then its waiting", {{false, r7}, {false, t1}}, 1, 1},
        {"a second request", {{false, t1}, {false, r7}, {false, r8}}, 2, 2},
        {"the waiting reported after its request was answered",
            {{false, r7}, {true, r7}, {false, t1}}, 1, 0},
        {"the waiting reported after another request was answered",
            {{false, r7}, {false, r8}, {true, r7}, {false, t1}}, 2, 1},
        {"a request named after its session waits no more", {{false, t1}, {true, t1}, {false, r7}}, 2, 1},
        {"two sessions wait, one goes on", {{false, t1}, {false, r7}, {false, u3}, {false, q9}, {true, t1}}, 2, 1},
        {"a session's end ends each of its waits",
            {{false, t1}, {false, r7}, {false, r8}, {false, u3}, {true, t2}}, 3, 1},
        {"a new stretch of waiting", {{false, t1}, {true, t1}, {false, t2}}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitRegistry waits;
        QSet<quint64> serials;
        double now = 0;
        for (const Step& step : c.steps) {
            now += 1;
            if (step.ends) {
                waits.end(agent, step.sign, at(now), AgentStatus::working);
            } else if (const WaitRegistry::Wait* wait = waits.see(agent, step.sign, at(now))) {
                serials.insert(wait->serial);
            }
        }
        EXPECT_EQ(serials.size(), c.waits);
        EXPECT_EQ(waits.openWaits(agent).size(), c.open);
        EXPECT_EQ(waits.waits(agent), c.open > 0);
    }
}

// Requests the copy before announced, and a session whose waiting it
// announced before its request came, are told no more when they are seen
// again, in any order; any other request of the session is news, also when
// the session's waiting came first and was taken for an announced one.
TEST(WaitRegistryTest, RequestsVouchedForAreToldAlready)
{
    const WaitSign waiting = WaitSign::serverThread(QStringLiteral("t"), 1);
    const WaitSign r1 = WaitSign::serverRequest(QStringLiteral("t"), QStringLiteral("1"));
    const WaitSign r2 = WaitSign::serverRequest(QStringLiteral("t"), QStringLiteral("2"));
    const WaitSign session {Source::server, QStringLiteral("t")};
    struct Case {
        const char* name;
        QList<WaitSign> vouched;
        QList<WaitSign> seen;
        int told; // told now
    };
    const QList<Case> cases {
        {"the request, then the waiting", {r1}, {r1, waiting}, 0},
        {"the waiting, then the request", {r1}, {waiting, r1}, 0},
        {"another request, then the waiting", {r1}, {r2, waiting}, 1},
        {"the waiting, then another request", {r1}, {waiting, r2}, 1},
        {"both, the waiting first", {r1, r2}, {waiting, r1, r2}, 0},
        {"a session told before its request", {session}, {waiting, r1}, 0},
        {"a session told before its request, named first", {session}, {r1, waiting}, 0},
        {"and its second request", {session}, {waiting, r1, r2}, 1},
        {"nothing vouched for", {}, {waiting, r1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitRegistry waits;
        waits.vouch(agent, c.vouched);
        int told = 0;
        double now = 0;
        for (const WaitSign& sign : c.seen) {
            now += 1;
            const WaitRegistry::Wait* wait = waits.see(agent, sign, at(now));
            ASSERT_TRUE(wait);
            told += waits.tell(wait->serial, at(now)) ? 1 : 0;
        }
        EXPECT_EQ(told, c.told);
        waits.end(agent, waiting, at(now + 1), AgentStatus::working);
        EXPECT_FALSE(waits.waits(agent));
        EXPECT_TRUE(waits.vouched(agent).isEmpty());
    }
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
