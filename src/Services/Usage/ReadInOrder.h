#pragma once

#include "Platform/BackgroundTask.h"

#include <QList>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pomarel {

// Runs `read` on each of `items` and hands the results to `take` in the
// items' order, on the calling thread. With `parallel` and more than one core
// to use, `read` runs on the usage readers' own pool while the caller takes
// the results as they come; at most a few results wait to be taken, so memory
// stays bounded however many items there are. `read` must not touch state
// the caller's `take` touches.
template <typename Item, typename Read, typename Take>
void readInOrder(const QList<Item>& items, bool parallel, Read read, Take take)
{
    using Result = std::invoke_result_t<Read&, const Item&>;
    static const int cores = std::min(QThread::idealThreadCount(), 4);
    const qsizetype count = items.size();
    if (!parallel || cores < 2 || count < 2) {
        for (const Item& item : items)
            take(read(item));
        return;
    }

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<Result>> done;
        qsizetype next = 0; // the next item to read
        qsizetype taken = 0; // items handed to `take`
    };
    auto shared = std::make_shared<Shared>();
    shared->done.resize(size_t(count));
    const qsizetype ahead = qsizetype(cores) * 2;
    QThreadPool* pool = sharedPool("usage.read", cores, QThread::LowPriority);
    for (int worker = 0; worker < cores; ++worker) {
        // `items` and `read` are used only until the last result is in,
        // which the caller waits for; a worker that starts later finds no
        // item left.
        startInPool(pool, [shared, &items, &read, ahead, count] {
            for (;;) {
                qsizetype index = 0;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->changed.wait(lock, [&] { return shared->next >= count || shared->next < shared->taken + ahead; });
                    if (shared->next >= count)
                        return;
                    index = shared->next++;
                }
                std::optional<Result> result(read(items[index]));
                std::lock_guard lock(shared->mutex);
                shared->done[size_t(index)] = std::move(result);
                shared->changed.notify_all();
            }
        });
    }
    for (qsizetype index = 0; index < count; ++index) {
        std::optional<Result> result;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->done[size_t(index)].has_value(); });
            result = std::move(shared->done[size_t(index)]);
            shared->done[size_t(index)].reset();
            shared->taken = index + 1;
            shared->changed.notify_all();
        }
        take(std::move(*result));
    }
}

} // namespace pomarel
