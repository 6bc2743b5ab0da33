/*
 * Feeds dated lists of agent statuses to tracker.update() and checks which members come back as
 * finished and which stretches of work the tracker still holds. reports() replays one agent's
 * timeline through a fresh tracker, while the later tests call update() themselves and read
 * stretches() in between. A tracker carries its stretches from one update to the next, so the
 * order of the calls within a test matters. Times are offsets from a fixed t0, so no result
 * depends on the real clock.
 */
#include "Services/Monitor/StatusTransitionTracker.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Member = AgentController::Member;

namespace {

const Member agent {42, 1000};
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

struct Step {
    double at;
    AgentStatus status;
};

// Runs the steps for one agent (minWork 20 s, idleDebounce 30 s) and returns
// the times at which it was reported.
QList<double> reports(const QList<Step>& steps, const QSet<Member>& excluded = {})
{
    // One tracker serves the whole timeline, because a stretch found at one step has to be
    // remembered at the next.
    StatusTransitionTracker tracker;
    QList<double> result;
    for (const Step& step : steps) {
        // Offsets are in seconds and become milliseconds here, so 55 turns into t0 + 55000 ms.
        const QList<Member> finished
            = tracker.update({{agent, step.status}}, t0.addMSecs(qint64(step.at * 1000)), 20, 30, excluded);
        if (finished.contains(agent))
            result.append(step.at);
    }
    return result;
}

constexpr AgentStatus W = AgentStatus::working;
constexpr AgentStatus I = AgentStatus::idle;
constexpr AgentStatus R = AgentStatus::ready;

} // namespace

TEST(StatusTransitionTracker, ReportsFinishedStretches)
{
    struct Case {
        const char* what;
        QList<Step> steps;
        QList<double> reported;
    };
    // In the first case work is seen from 0 to 25, which is 25 s and enough for minWork; 55 is the
    // first update at least 30 s after 25, and 70 finds nothing left to report. In the split case
    // the last working sighting is also 25, but 45 is just 20 s later, so the report waits for the
    // update at 60. The too-short case has stretches of 15 s and 5 s that are not added together.
    const Case cases[] = {
        {"reported 30 s after the last working sighting", {{0, W}, {3, W}, {25, W}, {27, I}, {40, I}, {55, I}, {70, I}},
            {55}},
        {"not yet at 29 s", {{0, W}, {3, W}, {25, W}, {27, I}, {54, I}}, {}},
        {"ready ends it too", {{0, W}, {20, W}, {50, R}}, {50}},
        {"exactly minWork", {{0, W}, {20, W}, {50, I}}, {50}},
        {"too short: dropped unreported", {{0, W}, {15, W}, {45, I}, {80, W}, {85, W}, {200, I}}, {}},
        {"short idle spells do not split it", {{0, W}, {10, I}, {25, W}, {30, I}, {45, I}, {60, I}}, {60}},
        {"waiting ends it unreported", {{0, W}, {25, W}, {26, AgentStatus::waiting}, {60, I}}, {}},
        {"paused ends it unreported", {{0, W}, {25, W}, {26, AgentStatus::paused}, {60, I}}, {}},
        {"reported once", {{0, W}, {25, W}, {55, I}, {90, I}}, {55}},
        {"idle without a stretch", {{0, I}, {100, I}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reports(c.steps), c.reported) << c.what;
    // Without the exclusion these same steps would report at 55.
    EXPECT_EQ(reports({{0, W}, {25, W}, {55, I}}, {agent}), QList<double> {});
}

TEST(StatusTransitionTracker, MissingOrExcludedMembersLoseTheirStretch)
{
    StatusTransitionTracker tracker;
    const Member other {43, 1000};
    const Member reused {42, 2000};
    tracker.update({{agent, W}, {other, W}}, t0, 20, 30, {});
    EXPECT_EQ(tracker.stretches().size(), 2);
    // A stretch seen once has the same instant as its beginning and as its last working sighting.
    EXPECT_EQ(tracker.stretches().value(agent), (StatusTransitionTracker::Stretch {t0, t0}));
    // agent is missing from one input; a new process with its pid is another member.
    tracker.update({{other, W}, {reused, I}}, t0.addSecs(25), 20, 30, {});
    EXPECT_FALSE(tracker.stretches().contains(agent));
    // other is still working here, so it is the exclusion alone that ends its stretch.
    tracker.update({{other, W}}, t0.addSecs(26), 20, 30, {other});
    EXPECT_TRUE(tracker.stretches().isEmpty());
    // Both have been idle long enough, but with no stretch left there is nothing to finish.
    EXPECT_TRUE(tracker.update({{agent, I}, {other, I}}, t0.addSecs(100), 20, 30, {}).isEmpty());

    // A member listed twice ends as its last listing leaves it, and a member
    // left out still loses its stretch beside it.
    tracker.update({{agent, W}, {other, W}}, t0, 20, 30, {});
    tracker.update({{agent, W}, {agent, AgentStatus::waiting}}, t0.addSecs(5), 20, 30, {});
    EXPECT_TRUE(tracker.stretches().isEmpty());
    tracker.update({{agent, W}, {other, W}}, t0, 20, 30, {});
    tracker.update({{agent, W}, {agent, W}}, t0.addSecs(5), 20, 30, {});
    EXPECT_EQ(tracker.stretches().keys(), QList<Member> {agent});
    // An empty update drops what is held, so the next block starts over at t0 with nothing carried
    // in.
    tracker.update({}, t0.addSecs(6), 20, 30, {});

    // Several finish at once: reported in input order.
    tracker.update({{agent, W}, {other, W}}, t0, 0, 30, {});
    // With minWork 0 a single working sighting is enough, and 30 s is exactly the debounce. The
    // second list is in the opposite order to the first, which shows that the result follows the
    // current input.
    EXPECT_EQ(tracker.update({{other, R}, {agent, I}}, t0.addSecs(30), 0, 30, {}), (QList<Member> {other, agent}));
}

TEST(StatusTransitionTracker, OnlyTheMembersOfEachUpdateKeepTheirStretches)
{
    // Two updates; after the second exactly `kept` hold a stretch, however
    // the members left, came, were listed twice, excluded or ended.
    const Member a {1, 1000};
    const Member b {2, 1000};
    const Member c {3, 1000};
    const AgentStatus waiting = AgentStatus::waiting;
    struct Case {
        const char* what;
        QList<StatusTransitionTracker::Observation> first;
        QList<StatusTransitionTracker::Observation> second;
        QSet<Member> excluded; // at the second
        QSet<Member> kept;
    };
    // Several cases keep the number of members equal while the members change: {a, b} followed by
    // {a, c} is two and two, yet b must go. Comparing sizes would not notice that.
    const Case cases[] = {
        {"one left as another came", {{a, W}, {b, W}}, {{a, W}, {c, W}}, {}, {a, c}},
        {"one left as another's stretch ended", {{a, W}, {b, W}}, {{a, waiting}, {c, W}}, {}, {c}},
        {"one left, one listed twice", {{a, W}, {b, W}}, {{a, W}, {a, W}}, {}, {a}},
        {"one excluded, one new", {{a, W}, {b, W}}, {{a, W}, {b, W}, {c, W}}, {b}, {a, c}},
        {"new and ended in one update", {{a, W}}, {{a, W}, {c, W}, {c, waiting}}, {}, {a}},
        {"ended, then new again in one update", {{a, W}, {b, W}}, {{a, waiting}, {a, W}, {b, W}}, {}, {a, b}},
        {"idle within the debounce", {{a, W}, {b, W}}, {{a, I}, {b, R}}, {}, {a, b}},
        {"nobody listed", {{a, W}, {b, W}}, {}, {}, {}},
    };
    for (const Case& test : cases) {
        StatusTransitionTracker tracker;
        tracker.update(test.first, t0, 20, 30, {});
        // Two seconds is below both limits, so no stretch can finish by time here and every loss
        // comes from the listing itself.
        tracker.update(test.second, t0.addSecs(2), 20, 30, test.excluded);
        const QList<Member> keys = tracker.stretches().keys();
        // Compared as sets, so the order in which keys() returns the members does not matter.
        EXPECT_EQ(QSet<Member>(keys.cbegin(), keys.cend()), test.kept) << test.what;
    }
}
