#pragma once

#include "Platform/BackgroundTask.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace pomarel {

// Runs work one piece at a time, in the order given, on the threads of a
// shared pool (a strand): no two pieces overlap, so state that only the work
// touches needs no lock, and no thread is kept while nothing waits. run()
// never blocks; continue on the main thread with whenFinished()
// (BackgroundTask.h). Work still queued when the executor goes is dropped
// (its future ends cancelled); a piece already running finishes on its own.
class SerialExecutor {
public:
    explicit SerialExecutor(QThreadPool* pool)
        : m_strand(std::make_shared<Strand>(pool))
    { }
    ~SerialExecutor() { m_strand->close(); }
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename Work> QFuture<std::invoke_result_t<Work>> run(Work work)
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        m_strand->post(
            [promise, work = std::move(work)]() mutable { detail::fulfil(*promise, work); },
            [promise] {
                promise->future().cancel();
                promise->finish();
            });
        return future;
    }

private:
    class Strand : public std::enable_shared_from_this<Strand> {
    public:
        explicit Strand(QThreadPool* pool)
            : m_pool(pool)
        { }

        void post(std::function<void()> work, std::function<void()> drop)
        {
            {
                std::lock_guard lock(m_lock);
                if (m_closed) {
                    drop();
                    return;
                }
                m_queue.push_back({std::move(work), std::move(drop)});
                if (m_running)
                    return;
                m_running = true;
            }
            startInPool(m_pool, [self = shared_from_this()] { self->drain(); });
        }

        void close()
        {
            std::deque<Piece> dropped;
            {
                std::lock_guard lock(m_lock);
                m_closed = true;
                dropped.swap(m_queue);
            }
            for (Piece& piece : dropped)
                piece.drop();
        }

    private:
        struct Piece {
            std::function<void()> work;
            std::function<void()> drop;
        };

        void drain()
        {
            for (;;) {
                Piece piece;
                {
                    std::lock_guard lock(m_lock);
                    if (m_queue.empty()) {
                        m_running = false;
                        return;
                    }
                    piece = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                piece.work();
            }
        }

        QThreadPool* m_pool;
        std::mutex m_lock;
        std::deque<Piece> m_queue;
        bool m_running = false;
        bool m_closed = false;
    };

    std::shared_ptr<Strand> m_strand;
};

} // namespace pomarel
