#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace pomarel::test {

// A stand-in for Pomarel's hook socket: a real Unix socket listening at a
// path of the test's choosing. For each connection it reads until one JSON
// object has arrived (or the peer ends its side, or 5 s pass), writes
// `reply` when given, closes, and queues what it read for the test.
class HookSocketListener {
public:
    explicit HookSocketListener(const QString& path, QByteArray reply = {});
    ~HookSocketListener();
    HookSocketListener(const HookSocketListener&) = delete;
    HookSocketListener& operator=(const HookSocketListener&) = delete;

    bool listening() const { return m_fd >= 0; }
    // The bytes of the next connection, waiting up to `timeout` for it.
    std::optional<QByteArray> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void serve();
    QByteArray readRequest(int fd) const;

    QString m_path;
    QByteArray m_reply;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<QByteArray> m_received;
    std::thread m_thread;
};

} // namespace pomarel::test
