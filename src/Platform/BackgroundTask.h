#pragma once

#include "Platform/HandOver.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace pomarel {

// The pool named `name` (made on first use with at most `maxThreads` threads
// at `priority`, then kept for the run), for work of one kind: a pool of one
// thread runs its work in the order it was given. Every such pool is drained
// when the application object is destroyed, before the program's static data
// goes away, so no background work is still running while the program ends.
QThreadPool* sharedPool(const char* name, int maxThreads, QThread::Priority priority = QThread::InheritPriority);

namespace detail {

// Work for a pool thread, handed over at its own address.
template <typename Work> class PoolWork final : public QRunnable {
public:
    explicit PoolWork(Work work)
        : m_work(std::move(work))
    { }
    void run() override
    {
        takeOver(this);
        m_work();
    }

private:
    Work m_work;
};

// What marks the hand-over of a future's results (HandOver.h): the lock that
// every copy of the future shares.
template <typename T> const void* resultsToken(const QFuture<T>& future)
{
    return &QFutureInterfaceBase::get(future).mutex();
}

// Gives `promise` the result of `work` (nothing for void work) and finishes it.
template <typename T, typename Work> void fulfil(QPromise<T>& promise, Work& work)
{
    if constexpr (std::is_void_v<T>)
        work();
    else
        promise.addResult(work());
    handOver(resultsToken(promise.future()));
    promise.finish();
}

} // namespace detail

// Starts `work` on one of `pool`'s threads. Work goes to a pool through here,
// so that a ThreadSanitizer build sees it handed over (HandOver.h).
template <typename Work> void startInPool(QThreadPool* pool, Work work)
{
    auto* task = new detail::PoolWork<Work>(std::move(work));
    handOver(task);
    pool->start(task); // the pool deletes it once it has run
}

// Runs `work` on `pool` (the global thread pool unless given) and returns a
// future of its result. Continue on the main thread with whenFinished()
// below. Work that mostly waits (for a process to end) goes
// to a pool of its own, so it does not hold up the global pool's threads.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runInBackground(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    startInPool(pool, [promise, work = std::move(work)]() mutable { detail::fulfil(*promise, work); });
    return future;
}

namespace detail {

template <typename T> struct FutureOf {
    static constexpr bool isFuture = false;
    using Result = T;
};
template <typename T> struct FutureOf<QFuture<T>> {
    static constexpr bool isFuture = true;
    using Result = T;
};

template <typename T, typename Then> decltype(auto) callWith(const QFuture<T>& future, Then& then)
{
    if constexpr (std::is_void_v<T>)
        return then();
    else
        return then(future.result());
}

} // namespace detail

// The one way background results come back: hands the result of `future` to
// `then` on the thread of `context` (the main thread, for the objects that
// use it) through a watcher that `context` owns. When `context` is destroyed
// before the result is there, the watcher goes with it, `then` is never
// called and the returned future ends cancelled. (A continuation attached
// with `QFuture::then(context, ...)` instead requires `context` to outlive
// the work, and asserts when it does not.) `then` takes the result (nothing
// for a QFuture<void>) and returns a value, nothing, or a QFuture, whose
// result the returned future then carries. A cancelled `future` is not
// handed on: the returned future ends cancelled too.
template <typename T, typename Then> auto whenFinished(const QFuture<T>& future, QObject* context, Then then)
{
    using Returned = std::remove_cvref_t<decltype(detail::callWith(future, then))>;
    using Result = typename detail::FutureOf<Returned>::Result;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> result = promise->future();
    promise->start();
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, context, promise, then = std::move(then)]() mutable {
            static_cast<void>(context); // only a `then` that returns a future needs it
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            takeOver(detail::resultsToken(done));
            bool arrived = false;
            if constexpr (std::is_void_v<T>)
                arrived = !done.isCanceled();
            else
                arrived = done.resultCount() > 0;
            if (!arrived) {
                promise->future().cancel();
                promise->finish();
                return;
            }
            if constexpr (detail::FutureOf<Returned>::isFuture) {
                whenFinished(detail::callWith(done, then), context, [promise](auto&&... value) {
                    if constexpr (sizeof...(value) > 0)
                        promise->addResult(std::forward<decltype(value)>(value)...);
                    promise->finish();
                });
            } else if constexpr (std::is_void_v<Result>) {
                detail::callWith(done, then);
                promise->finish();
            } else {
                promise->addResult(detail::callWith(done, then));
                promise->finish();
            }
        });
    watcher->setFuture(future);
    return result;
}

} // namespace pomarel
