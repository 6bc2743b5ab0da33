#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pomarel::test {

// A stand-in for Pomarel's hook socket: a real Unix socket listening at a
// path of the test's choosing. For each connection it reads until one JSON
// object has arrived (or the peer ends its side, or 5 s pass), writes
// `reply` when given, closes, and queues what it read for the test.
//
// A listener made with a responder instead decides per connection, as the
// hook server does for held asks: close at once, answer (write the answer,
// end its side and read what the peer sends back until it closes), or hold
// (write nothing and wait until the peer closes). Each connection is queued
// as an Exchange once it is over.
class HookSocketListener {
public:
    struct Response {
        enum class Action { close, answer, hold };
        Action action = Action::close;
        QByteArray answer;
    };
    using Responder = std::function<Response(const QByteArray& request)>;
    struct Exchange {
        QByteArray request;
        QByteArray afterAnswer; // what the peer sent after the answer (or while held)
        bool peerClosed = false; // the peer closed while answered or held
    };

    explicit HookSocketListener(const QString& path, QByteArray reply = {});
    HookSocketListener(const QString& path, Responder responder);
    ~HookSocketListener();
    HookSocketListener(const HookSocketListener&) = delete;
    HookSocketListener& operator=(const HookSocketListener&) = delete;

    bool listening() const { return m_fd >= 0; }
    // The bytes of the next connection, waiting up to `timeout` for it.
    std::optional<QByteArray> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next connection with what followed the request.
    std::optional<Exchange> nextExchange(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void start();
    void serve();
    QByteArray readRequest(int fd) const;
    Exchange exchange(int fd) const;

    QString m_path;
    Responder m_responder;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Exchange> m_received;
    std::thread m_thread;
};

} // namespace pomarel::test
