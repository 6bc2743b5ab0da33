#include "Platform/BackgroundTask.h"

#include "Support/SpawnedGroup.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using test::eventually;

TEST(BackgroundTaskTest, ResultsComeBackOnTheContextsThreadAndChain)
{
    QObject context;
    QThread* seenOn = nullptr;
    // A value, then a future whose result the chain carries, then nothing.
    const QFuture<int> doubled = whenFinished(runInBackground([] { return 21; }), &context, [&](int value) {
        seenOn = QThread::currentThread();
        return value * 2;
    });
    const QFuture<QString> chained = whenFinished(doubled, &context,
        [](int value) { return runInBackground([value] { return QString::number(value); }); });
    bool ended = false;
    const QFuture<void> last = whenFinished(chained, &context, [&](const QString&) { ended = true; });
    ASSERT_TRUE(eventually([&] { return last.isFinished(); }));
    EXPECT_EQ(seenOn, QThread::currentThread());
    EXPECT_EQ(doubled.result(), 42);
    EXPECT_EQ(chained.result(), QStringLiteral("42"));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(last.isCanceled());

    // A cancelled source is not handed on.
    // Made cancelled here: work that may finish first could never be cancelled.
    QFutureInterface<int> cancelledWork;
    cancelledWork.reportStarted();
    cancelledWork.cancel();
    cancelledWork.reportFinished();
    const QFuture<int> cancelled = cancelledWork.future();
    bool called = false;
    const QFuture<void> after = whenFinished(cancelled, &context, [&](int) { called = true; });
    ASSERT_TRUE(eventually([&] { return after.isFinished(); }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(after.isCanceled());
}

TEST(BackgroundTaskTest, AContextDestroyedWhileTheWorkRunsDropsTheResult)
{
    // The owner goes away mid-work (a monitor or an ask store quitting): the
    // result is dropped, and whoever waits on the chain sees it end cancelled.
    auto semaphore = std::make_shared<QSemaphore>();
    auto context = std::make_unique<QObject>();
    bool called = false;
    const QFuture<int> work = runInBackground([semaphore] {
        semaphore->acquire();
        return 7;
    });
    const QFuture<void> chain = whenFinished(work, context.get(), [&](int) { called = true; });
    context.reset();
    semaphore->release();
    ASSERT_TRUE(eventually([&] { return work.isFinished() && chain.isFinished(); }));
    EXPECT_TRUE(chain.isCanceled());
    // Whatever was already queued for the context is gone with it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
