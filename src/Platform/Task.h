#pragma once

#include "Platform/BackgroundTask.h"

#include <QObject>
#include <QPointer>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pomarel {

// Waiting without blocking, written as straight-line code: a service on the
// main thread that must wait (for a connection, a server's answer, a timer, a
// value from a reader thread) makes the waiting function a coroutine that
// returns Task<T> and `co_await`s what it waits for. Every wait resumes on the
// main thread, from the event loop, so the state such a service keeps is
// touched on that thread only; other work of the service (timers, queued
// calls, other coroutines) runs between its waits.
//
// The pattern, the same for every such wait:
// - Background results arrive through whenFinished() (BackgroundTask.h), on a
//   watcher that the service owns: `const Task<T> done = awaitFuture(future,
//   this); T result = co_await done;`. Timers are a watcher of the service's
//   too (sleepFor), or an injected sleep tied to the service with
//   `const Task<> pause = within(this, sleep(d)); co_await pause;`.
// - Every awaitable (future, task, sleep) is built in a statement of its own
//   and `co_await` takes only that named local: GCC 12 destroys a temporary
//   made inside a co_await expression (a capturing lambda above all) twice,
//   which corrupts the heap. The build refuses any other operand
//   (cmake/CheckAwaitOperands.cmake).
// - When the service is destroyed first, its watchers go with it and the
//   coroutines waiting on them are never resumed: their frames are destroyed
//   instead (the locals' destructors run, the code after the wait does not),
//   and so, in turn, are the coroutines that waited for those. Code after a
//   wait therefore never runs against a destroyed owner.
// - What the owner's state may have become meanwhile is the code's own to
//   check after each wait: a service that drops a connection advances a
//   generation number, and work that spans a wait compares the number it
//   noted before with the current one before it acts on a result.
//
// A Task starts running at once, when called, and runs until its first wait;
// its result is kept, and any number of coroutines (or then() callbacks) may
// wait for it, before or after it finished. Dropping the Task object does not
// stop the work: a coroutine started and not kept runs to its end. Exceptions
// may not leave a task. Everything here is for one thread, the main thread.
template <typename T = void> class Task;

namespace detail {

template <typename T> using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The shared end of one task: its result once there, and who waits for it.
template <typename T> struct TaskState {
    std::optional<TaskValue<T>> value;
    bool abandoned = false;
    // Called with the result once it is there, with null when the task was
    // abandoned (it will never finish).
    std::vector<std::function<void(const TaskValue<T>*)>> waiters;

    bool done() const { return value.has_value(); }
    void finish(TaskValue<T> result)
    {
        if (done() || abandoned)
            return;
        value.emplace(std::move(result));
        notify();
    }
    void abandon()
    {
        if (done() || abandoned)
            return;
        abandoned = true;
        notify();
    }
    void then(std::function<void(const TaskValue<T>*)> waiter)
    {
        if (done() || abandoned)
            waiter(value ? &*value : nullptr);
        else
            waiters.push_back(std::move(waiter));
    }

private:
    // The waiters are taken out first: one of them may drop the last
    // reference to this state.
    void notify()
    {
        auto taken = std::move(waiters);
        waiters.clear();
        const std::optional<TaskValue<T>> result = value;
        for (auto& waiter : taken)
            waiter(result ? &*result : nullptr);
    }
};

template <typename T> struct TaskPromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }
    // A frame destroyed before it finished (its owner went while it waited)
    // abandons its task, and so the frames that wait for it.
    ~TaskPromiseBase() { state->abandon(); }
};

template <typename T> struct TaskPromise : TaskPromiseBase<T> {
    Task<T> get_return_object();
    void return_value(T value) { this->state->finish(std::move(value)); }
};

template <> struct TaskPromise<void> : TaskPromiseBase<void> {
    Task<void> get_return_object();
    void return_void() { state->finish({}); }
};

} // namespace detail

template <typename T> class Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Value = detail::TaskValue<T>;

    // A task that never finishes; it is what a default-made slot holds.
    Task()
        : m_state(std::make_shared<detail::TaskState<T>>())
    { }
    explicit Task(std::shared_ptr<detail::TaskState<T>> state)
        : m_state(std::move(state))
    { }

    // A task that has finished with `value`.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    static Task finished(U value)
    {
        Task task;
        task.m_state->finish(std::move(value));
        return task;
    }
    static Task finished()
        requires std::is_void_v<T>
    {
        Task task;
        task.m_state->finish({});
        return task;
    }

    bool isDone() const { return m_state->done(); }
    bool isAbandoned() const { return m_state->abandoned; }
    // The result; only once isDone().
    const Value& result() const { return *m_state->value; }
    // Calls `waiter` with the result once the task has finished (at once
    // when it has), with null when it is abandoned.
    void then(std::function<void(const Value*)> waiter) const { m_state->then(std::move(waiter)); }
    // Whether two Task objects are the same task.
    bool sameAs(const Task& other) const { return m_state == other.m_state; }

    // Awaiting: a coroutine waits until the result is there and is destroyed
    // when the task is abandoned.
    bool await_ready() const noexcept { return m_state->done(); }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        m_state->then([waiting](const Value* result) {
            if (result)
                waiting.resume();
            else
                waiting.destroy();
        });
    }
    T await_resume() const
    {
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

private:
    std::shared_ptr<detail::TaskState<T>> m_state;
};

template <typename T> Task<T> detail::TaskPromise<T>::get_return_object()
{
    return Task<T>(this->state);
}

inline Task<void> detail::TaskPromise<void>::get_return_object()
{
    return Task<void>(state);
}

// The producing end of a task made by hand, for results that come from a
// callback. Copies share the one task. When the last copy goes before the
// task finished, the task is abandoned.
template <typename T = void> class TaskCompletion {
public:
    TaskCompletion()
        : m_holder(std::make_shared<Holder>())
    { }

    Task<T> task() const { return Task<T>(m_holder->state); }
    bool isDone() const { return m_holder->state->done(); }
    // Finishes the task; later calls do nothing.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value) const
    {
        m_holder->state->finish(std::move(value));
    }
    void complete() const
        requires std::is_void_v<T>
    {
        m_holder->state->finish({});
    }

private:
    struct Holder {
        std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
        Holder() = default;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { state->abandon(); }
    };
    std::shared_ptr<Holder> m_holder;
};

// The result of `future`, brought to the main thread through whenFinished() on
// a watcher that `context` owns. The task is abandoned when `context` goes
// first, or when the future ends cancelled.
template <typename T> Task<T> awaitFuture(const QFuture<T>& future, QObject* context)
{
    TaskCompletion<T> completion;
    if constexpr (std::is_void_v<T>)
        whenFinished(future, context, [completion] { completion.complete(); });
    else
        whenFinished(future, context, [completion](const T& value) { completion.complete(value); });
    return completion.task();
}

// `task`, tied to `context`: abandoned instead of finishing when `context` is
// gone by the time `task` finishes.
template <typename T> Task<T> within(QObject* context, Task<T> task)
{
    TaskCompletion<T> completion;
    task.then([completion, guard = QPointer<QObject>(context)](const detail::TaskValue<T>* result) {
        if (!result || !guard)
            return;
        if constexpr (std::is_void_v<T>)
            completion.complete();
        else
            completion.complete(*result);
    });
    return completion.task();
}

// Finishes when the first of `a` and `b` finishes; abandoned when both are.
inline Task<void> firstOf(const Task<void>& a, const Task<void>& b)
{
    TaskCompletion<void> completion;
    auto shared = std::make_shared<TaskCompletion<void>>(completion);
    auto settle = [shared](const std::monostate* result) {
        if (result)
            shared->complete();
    };
    a.then(settle);
    b.then(settle);
    return completion.task();
}

} // namespace pomarel
