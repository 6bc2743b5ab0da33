#pragma once

#include "Shared/JSONValue.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace pomarel::test {

// A Pomarel server of the test's own on the loopback interface: plain
// HTTP/1.1, one request per connection, answers scripted per method and path,
// every request recorded. Runs on the test's thread, so the test's event loop
// (QTest::qWaitFor) drives it. Each test scripts the endpoints it needs
// (account, team, quota, ...); an unscripted path answers 404.
class AccountServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path; // as sent, percent-encoding kept
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        std::optional<JSONValue> json() const { return JSONValue::parse(body); }
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Sent after this many milliseconds; never when `hang` is set.
        int delayMs = 0;
        bool hang = false;

        static Reply json(int status, const QByteArray& body) { return Reply {status, body, {}, 0, false}; }
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit AccountServer(const QHostAddress& address = QHostAddress::LocalHost, QObject* parent = nullptr);
    ~AccountServer() override;

    bool isListening() const;
    quint16 port() const;
    // "127.0.0.1:<port>" (or "[::1]:<port>"), as the settings name a server.
    QString host() const;

    // Answers `method path` with `replies` in turn; the last one repeats.
    void script(const QByteArray& method, const QByteArray& path, QList<Reply> replies);
    // Answers `method path` by calling `handler`.
    void on(const QByteArray& method, const QByteArray& path, Handler handler);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QByteArray& method, const QByteArray& path) const;
    // Waits until at least `count` requests arrived in all; false on time-out.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    // Stops listening and drops open connections: the server is down.
    void close();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);

    QTcpServer* m_server;
    QHostAddress m_address;
    QHash<QByteArray, QList<Reply>> m_scripts;
    QHash<QByteArray, Handler> m_handlers;
    QList<Request> m_requests;
};

} // namespace pomarel::test
