#include "Platform/BootTimer.h"

#include "Support/SpawnedGroup.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using namespace std::chrono_literals;
using test::eventually;

// On the system's boot clock: fires once after its delay, not after a stop,
// and a start again moves the deadline.
TEST(BootTimer, FiresOnceAfterItsDelayOnTheBootClock)
{
    BootTimer timer;
    int fired = 0;
    QObject::connect(&timer, &BootTimer::timeout, [&fired] { ++fired; });
    const std::chrono::nanoseconds started = BootTimer::bootClock();
    timer.start(50ms);
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(eventually([&] { return fired == 1; }));
    EXPECT_GE(BootTimer::bootClock() - started, 50ms);
    EXPECT_FALSE(timer.isActive());

    timer.start(20ms);
    timer.stop();
    timer.start(30ms);
    ASSERT_TRUE(eventually([&] { return fired == 2; }));
    timer.start(10ms);
    timer.stop();
    BootTimer::checkAll();
    EXPECT_FALSE(eventually([&] { return fired > 2; }, 200));
}

// Only its clock decides: a timer whose clock has not reached the deadline
// waits on, whatever woke it; checkAll() (a wake-up) fires every timer whose
// clock has passed its deadline, at once.
TEST(BootTimer, ItsClockDecidesAndAWakeUpChecksEveryTimer)
{
    std::chrono::nanoseconds clock = 100s;
    const BootTimer::Clock steered = [&clock] { return clock; };
    BootTimer soon(steered, nullptr);
    BootTimer later(steered, nullptr);
    int soonFired = 0;
    int laterFired = 0;
    QObject::connect(&soon, &BootTimer::timeout, [&] { ++soonFired; });
    QObject::connect(&later, &BootTimer::timeout, [&] { ++laterFired; });
    soon.start(10ms);
    later.start(600s);

    // The kernel's timer ran out, but the clock did not move: it waits on.
    EXPECT_FALSE(eventually([&] { return soonFired > 0; }, 200));
    EXPECT_EQ(soon.deadline(), 100s + 10ms);

    clock += 60s; // asleep for a minute
    BootTimer::checkAll();
    EXPECT_EQ(soonFired, 1);
    EXPECT_EQ(laterFired, 0);
    clock += 600s;
    BootTimer::checkAll();
    EXPECT_EQ(laterFired, 1);
    BootTimer::checkAll();
    EXPECT_EQ(soonFired + laterFired, 2);
}

// A single shot calls back once, and never after its context is gone.
TEST(BootTimer, SingleShotCallsBackOnlyWhileItsContextLives)
{
    QObject kept;
    auto gone = std::make_unique<QObject>();
    int keptCalls = 0;
    int goneCalls = 0;
    BootTimer::singleShot(20ms, &kept, [&] { ++keptCalls; });
    BootTimer::singleShot(20ms, gone.get(), [&] { ++goneCalls; });
    gone.reset();
    ASSERT_TRUE(eventually([&] { return keptCalls == 1; }));
    EXPECT_FALSE(eventually([&] { return keptCalls > 1 || goneCalls > 0; }, 200));
}
