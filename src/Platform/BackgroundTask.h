#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <type_traits>

namespace pomarel {

// Runs `work` on `pool` (the global thread pool unless given) and returns a
// future of its result. Continue on the main thread with
// `future.then(context, ...)`, where `context` is an object of the main thread
// that outlives the work. Work that mostly waits (for a process to end) goes
// to a pool of its own, so it does not hold up the global pool's threads.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runInBackground(Work work, QThreadPool* pool = QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<Result>)
            work();
        else
            promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace pomarel
