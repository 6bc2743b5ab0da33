#pragma once

// What the monitor's source files share: its log category and the way its
// background results come back to the main thread.

#include <QFuture>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QObject>

Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

namespace pomarel {

// Calls `then` on the main thread with the result of `future` once it has
// one, unless the monitor (`context`) is gone by then. Unlike a continuation
// attached with `QFuture::then(context, ...)`, which requires its context to
// outlive the work, this is safe when the monitor is destroyed while its
// background work still runs: the watcher goes with the monitor and detaches
// from the future under the future's own lock.
template <typename T, typename Then> void whenFinished(const QFuture<T>& future, QObject* context, Then then)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, then = std::move(then)]() mutable {
        watcher->deleteLater();
        const QFuture<T> finished = watcher->future();
        if (finished.resultCount() > 0)
            then(finished.result());
    });
    watcher->setFuture(future);
}

} // namespace pomarel
