/*
 * Drives KeepAwake with a fake idle-sleep inhibitor and checks that it asks for one hold when
 * agents start working and gives it back when they stop. Each `update` call passes the wanted
 * state, and the fake either answers inside `acquire` or queues the callback until the test calls
 * `deliver`. The fake's record of requests and live holds is then compared with what KeepAwake
 * reports and with how often it signalled a change.
 */
#include "Services/Monitor/KeepAwake.h"

#include <QSignalSpy>
#include <deque>
#include <gtest/gtest.h>
#include <set>

using namespace pomarel;

namespace {

// An inhibitor that answers at once (granting or refusing as told), or holds
// answers back until the test delivers them.
struct FakeInhibitor : IdleSleepInhibitor {
    // Kept outside the fake, because KeepAwake owns the inhibitor and the tests still need to read
    // and change these values.
    struct State {
        bool grant = true;
        bool deferred = false;
        int requests = 0;
        QString lastReason;
        std::deque<Done> waiting;
        std::set<std::uint32_t> held;
        std::uint32_t next = 41;
    };
    explicit FakeInhibitor(State* state)
        : s(state)
    { }
    void acquire(const QString& reason, Done done) override
    {
        ++s->requests;
        s->lastReason = reason;
        if (s->deferred)
            s->waiting.push_back(std::move(done));
        else
            answer(done);
    }
    // Hold 0 means refused, so granted ids start well away from it, at 41.
    void answer(const Done& done)
    {
        if (!s->grant)
            return done(0);
        const std::uint32_t id = s->next++;
        s->held.insert(id);
        done(id);
    }
    // Answers the oldest request, so at least one must be waiting. Whether it is granted depends
    // on `grant` now, not at the time of the request.
    void deliver()
    {
        const Done done = std::move(s->waiting.front());
        s->waiting.pop_front();
        answer(done);
    }
    void release(std::uint32_t hold) override { s->held.erase(hold); }
    State* s;
};

// Member order matters: `state` comes first and is therefore destroyed last, after the KeepAwake
// that owns the inhibitor pointing into it.
struct Fixture {
    FakeInhibitor::State state;
    FakeInhibitor* inhibitor = new FakeInhibitor(&state);
    KeepAwake keepAwake {std::unique_ptr<IdleSleepInhibitor>(inhibitor)};
    QSignalSpy changes {&keepAwake, &KeepAwake::isActiveChanged};
};

} // namespace

TEST(KeepAwake, TakenOnceReleasedOnce)
{
    Fixture f;
    f.keepAwake.update(false); // nothing held: nothing happens
    EXPECT_EQ(f.state.requests, 0);
    EXPECT_EQ(f.changes.count(), 0);

    f.keepAwake.update(true);
    // Already held, so this asks for nothing and signals nothing.
    f.keepAwake.update(true);
    EXPECT_EQ(f.state.requests, 1);
    EXPECT_EQ(f.state.lastReason, QStringLiteral("Pomarel: an AI coding agent is working"));
    EXPECT_TRUE(f.keepAwake.isActive());
    EXPECT_EQ(f.keepAwake.assertionID(), 41u);
    EXPECT_EQ(f.state.held, std::set<std::uint32_t> {41});
    EXPECT_EQ(f.changes.count(), 1);

    f.keepAwake.update(false);
    EXPECT_FALSE(f.keepAwake.isActive());
    EXPECT_EQ(f.keepAwake.assertionID(), 0u);
    EXPECT_TRUE(f.state.held.empty());
    EXPECT_EQ(f.changes.count(), 2);
}

TEST(KeepAwake, RefusalStaysInactiveAndTheNextActivationTriesAgain)
{
    Fixture f;
    f.state.grant = false;
    f.keepAwake.update(true);
    EXPECT_FALSE(f.keepAwake.isActive());
    EXPECT_EQ(f.keepAwake.assertionID(), 0u);
    EXPECT_EQ(f.changes.count(), 0);

    f.state.grant = true;
    // No `update(false)` is needed in between: a refusal leaves nothing pending, so the next true
    // asks again.
    f.keepAwake.update(true);
    EXPECT_EQ(f.state.requests, 2);
    EXPECT_TRUE(f.keepAwake.isActive());
    EXPECT_EQ(f.changes.count(), 1);
}

TEST(KeepAwake, AnswersThatArriveLater)
{
    Fixture f;
    f.state.deferred = true;
    // Activations while the request is under way do not ask again.
    f.keepAwake.update(true);
    f.keepAwake.update(true);
    EXPECT_EQ(f.state.requests, 1);
    EXPECT_FALSE(f.keepAwake.isActive());
    f.inhibitor->deliver();
    EXPECT_TRUE(f.keepAwake.isActive());
    EXPECT_EQ(f.changes.count(), 1);

    // A grant that arrives after the agents stopped working is given back at once.
    f.keepAwake.update(false);
    f.keepAwake.update(true);
    f.keepAwake.update(false);
    // The request could not be withdrawn, so it is granted here and the hold has to be released
    // from within the answer.
    f.inhibitor->deliver();
    EXPECT_FALSE(f.keepAwake.isActive());
    EXPECT_TRUE(f.state.held.empty());

    // Wanted again before the answer came: kept.
    f.keepAwake.update(true);
    f.keepAwake.update(false);
    f.keepAwake.update(true);
    // The third call relied on the request still under way. A second one would have left a hold
    // that nobody releases.
    EXPECT_EQ(f.state.waiting.size(), 1u);
    f.inhibitor->deliver();
    EXPECT_TRUE(f.keepAwake.isActive());
    EXPECT_EQ(f.state.held.size(), 1u);
}
