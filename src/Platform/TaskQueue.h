#pragma once

#include "Platform/Task.h"

#include <QMetaObject>
#include <QCoreApplication>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace pomarel {

// An unbounded first-in-first-out queue from any thread to one consumer on
// the main thread (the application object's): push() never blocks and may be
// called from any thread; the consumer takes the values in order with
// `const Task<T> next = queue->next(); co_await next;` (see Task.h), one
// wait at a time. Values pushed while the consumer is busy wait in the queue.
// Made with std::make_shared, so producers can keep it as long as they push;
// the consumer's owner closes it when it goes.
template <typename T> class TaskQueue : public std::enable_shared_from_this<TaskQueue<T>> {
public:
    TaskQueue() = default;
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Appends `value`; dropped once the queue is closed.
    void push(T value)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_closed)
                return;
            m_values.push_back(std::move(value));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = this->weak_from_this()] {
                if (const auto queue = weak.lock())
                    queue->deliver();
            },
            Qt::QueuedConnection);
    }

    // The next value, at once when one waits. Consumer's thread only.
    Task<T> next()
    {
        if (std::optional<T> value = take())
            return Task<T>::finished(std::move(*value));
        m_waiting = TaskCompletion<T>();
        return m_waiting->task();
    }

    // Drops what waits and every later value, and abandons a waiting next().
    // Consumer's thread only.
    void close()
    {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            m_values.clear();
        }
        m_waiting.reset();
    }

private:
    std::optional<T> take()
    {
        std::lock_guard lock(m_lock);
        if (m_values.empty())
            return std::nullopt;
        T value = std::move(m_values.front());
        m_values.pop_front();
        return value;
    }

    void deliver()
    {
        if (!m_waiting)
            return;
        std::optional<T> value = take();
        if (!value)
            return;
        const TaskCompletion<T> waiting = *m_waiting;
        m_waiting.reset();
        waiting.complete(std::move(*value));
    }

    std::mutex m_lock;
    std::deque<T> m_values;
    bool m_closed = false;
    // Consumer's thread only.
    std::optional<TaskCompletion<T>> m_waiting;
};

} // namespace pomarel
