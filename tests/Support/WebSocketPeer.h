#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace pomarel::test {

// The server end of a WebSocket on a Unix socket, driven step by step by the
// test on its own thread (every wait has a deadline): it listens at a path,
// accepts one client, reads the upgrade request, answers it, and then writes
// raw bytes or frames and reads the client's frames.
class WebSocketPeer {
public:
    explicit WebSocketPeer(const QString& path);
    ~WebSocketPeer();
    WebSocketPeer(const WebSocketPeer&) = delete;
    WebSocketPeer& operator=(const WebSocketPeer&) = delete;

    bool listening() const { return m_listener >= 0; }
    const QString& path() const { return m_path; }

    // Accepts the next client.
    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads the client's request head; nothing when it did not come whole.
    std::optional<QByteArray> readHead(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The Sec-WebSocket-Key of the head read last.
    QByteArray key() const { return m_key; }
    // Accepts the upgrade with a correct answer.
    bool upgrade();
    // accept(), readHead() and upgrade() in one.
    bool acceptAndUpgrade();

    bool write(const QByteArray& bytes);
    // One unmasked frame (or masked with a fixed mask when `masked`).
    static QByteArray frame(int opcode, const QByteArray& payload, bool fin = true, bool masked = false);
    bool writeFrame(int opcode, const QByteArray& payload, bool fin = true);

    // The client's next frame, unmasked; nothing when none came in time or
    // the client ended the connection.
    struct Frame {
        int opcode = 0;
        bool fin = false;
        bool masked = false;
        QByteArray payload;
    };
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the client ended the connection (end of stream) in time.
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the accepted connection.
    void hangUp();

private:
    bool fill(qsizetype size, std::chrono::steady_clock::time_point deadline);

    QString m_path;
    int m_listener = -1;
    int m_client = -1;
    QByteArray m_in;
    QByteArray m_key;
};

} // namespace pomarel::test
