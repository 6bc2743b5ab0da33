/*
 * Exercises an event loop that runs on its own thread, from the test's thread. Timers and watches
 * are set up inside posted work, so that the loop is not turning while they are being arranged,
 * and results come back through promises, atomics or a locked list. Stopping is tested last: work
 * already accepted still runs, later work is refused.
 */
#include "Platform/EpollReactor.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

// Runs `work` on the loop thread and waits for it.
template <typename Work> void onLoop(EpollReactor& reactor, Work work)
{
    // The posted lambda refers to this promise and to `work` on the caller's stack, so the wait
    // below is what keeps them alive. Called from the loop thread itself, this would wait for
    // ever.
    std::promise<void> done;
    // A failed ASSERT leaves this helper alone, not the test that called it.
    ASSERT_TRUE(reactor.post([&] {
        work();
        done.set_value();
    }));
    done.get_future().wait();
}

TEST(EpollReactorTest, TimersRunInDueOrderAndCancelledOnesNever)
{
    EpollReactor reactor("test-reactor");
    ASSERT_TRUE(reactor.running());
    std::mutex lock;
    std::vector<int> order;
    std::promise<void> last;
    // Timers append on the loop thread while the test reads on its own, hence the lock.
    const auto note = [&](int value) {
        std::lock_guard guard(lock);
        order.push_back(value);
    };
    // The timers are set out of order, 60, 20, 30 and 40 ms, so running them in the order of
    // setting would show. They are set and cancelled in one piece of work, which keeps the loop
    // thread busy: the 30 ms timer cannot fire before its cancel.
    onLoop(reactor, [&] {
        reactor.after(60ms, [&] {
            note(3);
            last.set_value();
        });
        reactor.after(20ms, [&] { note(1); });
        const EpollReactor::TimerId cancelled = reactor.after(30ms, [&] { note(99); });
        reactor.after(40ms, [&] { note(2); });
        reactor.cancel(cancelled);
    });
    // The 60 ms timer is due last, so the others have had their turn once it fulfils the promise.
    ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int> {1, 2, 3}));
}

TEST(EpollReactorTest, AWatchRemovedDuringABatchIsNotCalled)
{
    EpollReactor reactor("test-reactor");
    int first[2], second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    std::atomic<int> calls = 0;
    // The callbacks hold this array by reference and read it when they run, after both ids have
    // been stored.
    EpollReactor::WatchId ids[2] = {0, 0};
    onLoop(reactor, [&] {
        // Whichever runs first removes the other, whose event may already be
        // in the same batch.
        ids[0] = reactor.watch(first[0], EPOLLIN, [&](std::uint32_t) {
            ++calls;
            reactor.unwatch(ids[0]);
            reactor.unwatch(ids[1]);
        });
        ids[1] = reactor.watch(second[0], EPOLLIN, [&](std::uint32_t) {
            ++calls;
            reactor.unwatch(ids[0]);
            reactor.unwatch(ids[1]);
        });
    });
    ASSERT_TRUE(ids[0] && ids[1]);
    // Both readable before the loop next waits.
    onLoop(reactor, [&] {
        ASSERT_EQ(write(first[1], "x", 1), 1);
        ASSERT_EQ(write(second[1], "x", 1), 1);
    });
    onLoop(reactor, [] {}); // one more turn of the loop
    std::this_thread::sleep_for(50ms);
    onLoop(reactor, [] {});
    // Neither callback empties its pipe, so a watch that survived the removal would still have an
    // event to report and raise the count above 1.
    EXPECT_EQ(calls, 1);
    for (int fd : {first[0], first[1], second[0], second[1]})
        close(fd);
}

TEST(EpollReactorTest, StopRunsWhatWasPostedAndRefusesTheRest)
{
    EpollReactor reactor("test-reactor");
    std::atomic<int> ran = 0;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(reactor.post([&] { ++ran; }));
    // stop() returns after the accepted work has run, so the count can be checked without waiting.
    reactor.stop();
    EXPECT_EQ(ran, 100);
    // A refused post reports false and its work is dropped, so the count stays at 100.
    EXPECT_FALSE(reactor.post([&] { ++ran; }));
    EXPECT_EQ(ran, 100);
    reactor.stop(); // again: nothing happens
}

} // namespace
