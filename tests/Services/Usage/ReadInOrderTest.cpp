#include "Services/Usage/ReadInOrder.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace pomarel {
namespace {

// Items read on several threads, each taking its own time, are taken in
// their order on the calling thread, with only a few results waiting.
TEST(ReadInOrderTest, ResultsAreTakenInOrderAndFewWait)
{
    QList<int> items;
    for (int i = 0; i < 300; ++i)
        items.append(i);
    const Qt::HANDLE caller = QThread::currentThreadId();
    std::atomic<int> waiting {0};
    std::atomic<int> mostWaiting {0};
    std::atomic<bool> elsewhere {false};
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "in turn");
        QList<int> taken;
        readInOrder(
            items, parallel,
            [&](int item) {
                // Later items often finish first.
                std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 5 * 300));
                if (QThread::currentThreadId() != caller)
                    elsewhere = true;
                const int now = ++waiting;
                int most = mostWaiting;
                while (now > most && !mostWaiting.compare_exchange_weak(most, now)) { }
                return item * 2;
            },
            [&](int result) {
                EXPECT_EQ(QThread::currentThreadId(), caller);
                --waiting;
                taken.append(result);
            });
        ASSERT_EQ(taken.size(), items.size());
        for (int i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i], i * 2);
    }
    if (QThread::idealThreadCount() >= 2) {
        EXPECT_TRUE(elsewhere);
    }
    EXPECT_LE(mostWaiting, 2 * 4 + 1);
}

} // namespace
} // namespace pomarel
