#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace pomarel::test {

// A relay server for tests on 127.0.0.1 (or ::1), on a port of its own: plain
// HTTP for the pair requests and WebSockets for the pairs' sockets, on the
// same port. It records every request exactly as it came (method, target,
// headers, body) and answers with what the test scripted; it records what
// each socket sends and lets the test send, close and abort. Lives on the
// test's thread; everything happens while the test waits in the event loop.
// Of the subprotocols a socket offers it picks "pomarel-v1".
class LoopbackRelay : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    };
    // A status of 0 is never answered: the connection stays open, silent.
    struct Response {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
    };
    // One socket a client opened.
    struct Socket {
        Request upgrade; // the opening request
        QWebSocket* socket = nullptr;
        QList<QByteArray> binary; // binary messages received, in order
        QStringList texts; // text messages received, in order
        bool ended = false;
    };

    explicit LoopbackRelay(bool ipv6 = false, QObject* parent = nullptr);
    ~LoopbackRelay() override;

    quint16 port() const;
    // "127.0.0.1:PORT" or "[::1]:PORT".
    QString host() const;

    // The answer to requests of `method` on `path` (the target without its
    // query); others get 404 {"error":"not_found"}.
    void respond(const QByteArray& method, const QByteArray& path, Response response);
    // Or an answer made per request (takes precedence when set).
    std::function<Response(const Request&)> handler;
    // How long to hold each answer back, in milliseconds (none: at once).
    std::function<int(const Request&)> delay;
    // Called with each binary message a socket sends, after it is recorded.
    std::function<void(Socket&, const QByteArray&)> onBinary;
    // When not 0, every WebSocket upgrade is refused with this HTTP status.
    int refuseSockets = 0;
    // When set, every WebSocket upgrade is read and never answered.
    bool silentSockets = false;
    // When each WebSocket upgrade came, refused or not: milliseconds since
    // the relay was made, on a monotonic clock.
    const QList<qint64>& connectTimes() const { return m_connectTimes; }

    const QList<Request>& requests() const { return m_requests; }
    const QList<Socket*>& sockets() const { return m_sockets; }
    // The last socket opened (null when none).
    Socket* socket() const { return m_sockets.isEmpty() ? nullptr : m_sockets.last(); }

    // Waits in the event loop until `condition` holds or `timeoutMs` passes.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

private:
    void accept();
    void readRequest(QTcpSocket* connection);
    void answer(QTcpSocket* connection, const Request& request, std::optional<Response> given = std::nullopt);
    void adopt();

    QTcpServer* m_server = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    bool m_ipv6 = false;
    QMap<QByteArray, Response> m_responses; // "METHOD path"
    QList<Request> m_requests;
    QList<Socket*> m_sockets;
    QList<Request> m_pendingUpgrades;
    QElapsedTimer m_clock;
    QList<qint64> m_connectTimes;
};

} // namespace pomarel::test
