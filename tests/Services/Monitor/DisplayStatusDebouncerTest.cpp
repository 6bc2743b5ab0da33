#include "Services/Monitor/DisplayStatusDebouncer.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

AgentRow row(
    AgentStatus status, AgentStatusSource source = AgentStatusSource::cpu, qint32 pid = 10, quint64 start = 500)
{
    AgentRow r;
    r.pid = pid;
    r.startSec = start;
    r.status = status;
    r.statusSource = source;
    return r;
}

// Feeds one row per update and returns the status shown after each.
QList<AgentStatus> shownAfterEach(DisplayStatusDebouncer& debouncer, const QList<AgentRow>& sightings)
{
    QList<AgentStatus> shown;
    for (const AgentRow& sighting : sightings) {
        debouncer.update({sighting});
        shown.append(debouncer.apply({sighting}).front().status);
    }
    return shown;
}

constexpr AgentStatus W = AgentStatus::working;
constexpr AgentStatus I = AgentStatus::idle;

} // namespace

TEST(DisplayStatusDebouncer, CpuFlipsShowOnTheSecondSighting)
{
    struct Case {
        const char* what;
        QList<AgentStatus> seen;
        QList<AgentStatus> shown;
    };
    const Case cases[] = {
        {"first sighting shows at once", {W}, {W}},
        {"idle twice", {W, I, I}, {W, W, I}},
        {"flicker never shows", {W, I, W, I, W, I}, {W, W, W, W, W, W}},
        {"back and forth after settling", {W, I, I, W, W}, {W, W, I, I, W}},
    };
    for (const Case& c : cases) {
        DisplayStatusDebouncer debouncer;
        QList<AgentRow> sightings;
        for (AgentStatus s : c.seen)
            sightings.append(row(s));
        EXPECT_EQ(shownAfterEach(debouncer, sightings), c.shown) << c.what;
    }
}

TEST(DisplayStatusDebouncer, PendingEntriesAndOtherSources)
{
    DisplayStatusDebouncer debouncer;
    const AgentController::Member member {10, 500};
    debouncer.update({row(W)});
    debouncer.update({row(I)});
    EXPECT_EQ(debouncer.pending(member), (DisplayStatusDebouncer::Pending {I, 1}));
    debouncer.update({row(I)});
    EXPECT_FALSE(debouncer.pending(member));
    EXPECT_EQ(debouncer.shown(member), I);

    // Rows decided by Orca or a session, or with other statuses, pass unchanged
    // and clear the agent's entries; back on CPU it shows at once.
    for (const AgentRow& other : {row(W, AgentStatusSource::orca), row(I, AgentStatusSource::claude),
             row(AgentStatus::waiting), row(AgentStatus::ready), row(AgentStatus::paused)}) {
        debouncer.update({row(W)});
        debouncer.update({other});
        EXPECT_TRUE(debouncer.isEmpty());
        EXPECT_EQ(debouncer.apply({other}).front(), other);
        debouncer.update({row(I)});
        EXPECT_EQ(debouncer.apply({row(I)}).front().status, I);
    }

    // A row whose member has no entry, or a new process reusing the pid, is unchanged.
    debouncer.update({row(W)});
    debouncer.update({row(I)});
    EXPECT_EQ(debouncer.apply({row(I, AgentStatusSource::cpu, 10, 501)}).front().status, I);
    EXPECT_EQ(debouncer.apply({row(I, AgentStatusSource::cpu, 11)}).front().status, I);
    // Agents missing from an update lose their entries.
    debouncer.update({});
    EXPECT_TRUE(debouncer.isEmpty());
    EXPECT_FALSE(debouncer.pending(member));
}

TEST(DisplayStatusDebouncer, ApplyKeepsLengthAndOrder)
{
    DisplayStatusDebouncer debouncer;
    const QList<AgentRow> first = {row(W, AgentStatusSource::cpu, 1),
        row(AgentStatus::waiting, AgentStatusSource::claude, 2), row(I, AgentStatusSource::cpu, 3)};
    debouncer.update(first);
    const QList<AgentRow> second = {row(I, AgentStatusSource::cpu, 1),
        row(AgentStatus::waiting, AgentStatusSource::claude, 2), row(W, AgentStatusSource::cpu, 3)};
    debouncer.update(second);
    const QList<AgentRow> shown = debouncer.apply(second);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].pid, 1);
    EXPECT_EQ(shown[0].status, W);
    EXPECT_EQ(shown[1], second[1]);
    EXPECT_EQ(shown[2].status, I);
}

TEST(DisplayStatusDebouncer, EachListingOfOneUpdateIsDecidedFromTheUpdateBefore)
{
    // An agent listed twice in one update: each listing is judged against
    // what the update before left, and the last one's result stands.
    struct Case {
        const char* what;
        QList<QList<AgentStatus>> updates; // the agent's listings in each update
        AgentStatus shown;
        std::optional<DisplayStatusDebouncer::Pending> pending;
    };
    const Case cases[] = {
        {"new, listed twice: the last listing shows", {{W, I}}, I, std::nullopt},
        {"one idle sighting, twice in one update", {{W}, {I, I}}, W, DisplayStatusDebouncer::Pending {I, 1}},
        {"second sighting then back", {{W}, {I}, {I, W}}, W, std::nullopt},
        {"second sighting last", {{W}, {I}, {W, I}}, I, std::nullopt},
    };
    const AgentController::Member member {10, 500};
    for (const Case& c : cases) {
        DisplayStatusDebouncer debouncer;
        for (const QList<AgentStatus>& listings : c.updates) {
            QList<AgentRow> rows;
            for (AgentStatus s : listings)
                rows.append(row(s));
            debouncer.update(rows);
        }
        EXPECT_EQ(debouncer.shown(member), c.shown) << c.what;
        EXPECT_EQ(debouncer.pending(member), c.pending) << c.what;
    }
}

TEST(DisplayStatusDebouncer, KeepsEveryAgentsEntryFromUpdateToUpdate)
{
    // Many agents, some staying, some leaving, some changing source: each
    // agent's entries are those a debouncer fed only its own rows has.
    const auto sighting = [](int agent, int update) {
        const AgentStatusSource source = (agent + update) % 7 == 0 ? AgentStatusSource::claude : AgentStatusSource::cpu;
        return row((agent * 3 + update) % 4 == 0 ? I : W, source, agent, 500);
    };
    QHash<int, DisplayStatusDebouncer> alone;
    DisplayStatusDebouncer all;
    for (int update = 0; update < 12; ++update) {
        QList<AgentRow> rows;
        for (int agent = 1; agent <= 40; ++agent) {
            const bool listed = (agent + update) % 5 != 0;
            alone[agent].update(listed ? QList<AgentRow> {sighting(agent, update)} : QList<AgentRow> {});
            if (listed)
                rows.append(sighting(agent, update));
        }
        all.update(rows);
        for (int agent = 1; agent <= 40; ++agent) {
            const AgentController::Member member {agent, 500};
            EXPECT_EQ(all.shown(member), alone[agent].shown(member)) << agent << " at " << update;
            EXPECT_EQ(all.pending(member), alone[agent].pending(member)) << agent << " at " << update;
        }
        EXPECT_EQ(all.apply(rows).size(), rows.size());
    }
}

TEST(DisplayStatusDebouncer, FindsEachAgentWhereverItsRowMoved)
{
    // Three updates of the same agents listed in another order each time
    // (and `apply` given yet another): every agent's entries are those the
    // rule gives from its own listings alone. Agents are (pid, start); a pid
    // listed under two starts is two agents.
    using Agent = std::pair<qint32, quint64>;
    struct Case {
        const char* what;
        QList<QList<Agent>> orders; // the listing order of each update
        QList<Agent> applyOrder;
    };
    const QList<Agent> five {{1, 500}, {2, 500}, {3, 500}, {4, 500}, {5, 500}};
    const QList<Agent> reversed {{5, 500}, {4, 500}, {3, 500}, {2, 500}, {1, 500}};
    const Case cases[] = {
        {"the same order", {five, five, five}, five},
        {"reversed every other update", {five, reversed, five}, reversed},
        {"the first one gone, then back at the end",
            {five, {{2, 500}, {3, 500}, {4, 500}, {5, 500}}, {{2, 500}, {3, 500}, {4, 500}, {5, 500}, {1, 500}}}, five},
        {"one new in front", {five, {{9, 500}, {1, 500}, {2, 500}, {3, 500}, {4, 500}, {5, 500}}, five}, reversed},
        {"two swapped", {five, {{2, 500}, {1, 500}, {3, 500}, {4, 500}, {5, 500}}, five},
            {{1, 500}, {3, 500}, {2, 500}, {4, 500}, {5, 500}}},
        {"a pid reused at the same place",
            {five, {{1, 500}, {2, 900}, {3, 500}, {4, 500}, {5, 500}}, {{1, 500}, {2, 900}, {3, 500}, {4, 500}, {5, 500}}},
            {{1, 500}, {2, 500}, {2, 900}}},
        {"one pid under two starts",
            {{{1, 500}, {1, 900}, {2, 500}}, {{1, 900}, {1, 500}, {2, 500}}, {{2, 500}, {1, 500}, {1, 900}}},
            {{1, 900}, {2, 500}, {1, 500}}},
        {"one agent listed twice, then once at its first place",
            {five, {{1, 500}, {2, 500}, {1, 500}, {3, 500}}, {{1, 500}, {3, 500}}}, {{1, 500}, {3, 500}}},
        {"one agent listed twice, then twice again",
            {five, {{1, 500}, {2, 500}, {1, 500}, {3, 500}}, {{3, 500}, {1, 500}, {1, 500}}}, {{1, 500}, {3, 500}}},
    };
    // Each agent's status at each update: working, then idle twice, with
    // the agents out of step so that some have a pending status at any time.
    const auto statusOf = [](const Agent& agent, int update) {
        return (agent.first + int(agent.second % 7) + update) % 3 == 0 ? W : I;
    };
    // The rule for one agent: each listing of an update is decided from what
    // the update before left; the last listing's result stands.
    struct Alone {
        std::optional<AgentStatus> shown;
        std::optional<DisplayStatusDebouncer::Pending> pending;
        void update(const QList<AgentStatus>& listings)
        {
            const Alone before = *this;
            if (listings.isEmpty())
                *this = {};
            for (const AgentStatus status : listings) {
                *this = Alone {status, std::nullopt};
                if (!before.shown || *before.shown == status)
                    continue;
                const int count = before.pending && before.pending->status == status ? before.pending->count + 1 : 1;
                if (count < 2)
                    *this = Alone {before.shown, DisplayStatusDebouncer::Pending {status, count}};
            }
        }
    };
    for (const Case& c : cases) {
        QHash<Agent, Alone> alone;
        DisplayStatusDebouncer all;
        QSet<Agent> agents;
        for (const QList<Agent>& order : c.orders)
            agents.unite(QSet<Agent>(order.cbegin(), order.cend()));
        for (int update = 0; update < c.orders.size(); ++update) {
            const QList<Agent>& order = c.orders[update];
            // An agent listed again in one update is listed with the other status.
            QList<AgentRow> rows;
            QSet<Agent> listed;
            for (const Agent& agent : order) {
                const AgentStatus status = statusOf(agent, update);
                const bool again = listed.contains(agent);
                listed.insert(agent);
                rows.append(row(again ? (status == W ? I : W) : status, AgentStatusSource::cpu, agent.first, agent.second));
            }
            all.update(rows);
            for (const Agent& agent : agents) {
                QList<AgentStatus> own;
                for (const AgentRow& r : rows)
                    if (r.member() == AgentController::Member {agent.first, agent.second})
                        own.append(r.status);
                alone[agent].update(own);
            }
            for (const Agent& agent : agents) {
                const AgentController::Member member {agent.first, agent.second};
                EXPECT_EQ(all.shown(member), alone[agent].shown)
                    << c.what << ": " << agent.first << "/" << agent.second << " at " << update;
                EXPECT_EQ(all.pending(member), alone[agent].pending)
                    << c.what << ": " << agent.first << "/" << agent.second << " at " << update;
            }
        }
        QList<AgentRow> shown;
        for (const Agent& agent : c.applyOrder)
            shown.append(row(statusOf(agent, 0), AgentStatusSource::cpu, agent.first, agent.second));
        const QList<AgentRow> applied = all.apply(shown);
        ASSERT_EQ(applied.size(), shown.size()) << c.what;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            AgentRow expected = shown[i];
            expected.status = alone[Agent {shown[i].pid, shown[i].startSec}].shown.value_or(shown[i].status);
            EXPECT_EQ(applied[i], expected) << c.what << ": row " << i;
        }
    }
}
