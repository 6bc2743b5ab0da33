#pragma once

#include "Shared/JSONValue.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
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

    // Keeps the answers to `method path` back until resume(), which answers
    // every request held meanwhile.
    void pause(const QByteArray& method, const QByteArray& path);
    void resume();

    // The device-code sign-in, approved at once with `token`, and "GET /v1/me"
    // answering `me`.
    void serveSignIn(const QByteArray& token, const QByteArray& me);

    // ---- The shared plan's quota endpoints ----------------------------------

    struct QuotaPerson {
        QByteArray id; // hexadecimal
        QString name;
        bool isSelf = false;
        bool revoked = false;
        bool purged = false;
        QByteArray token; // the person's reporter token
    };
    struct QuotaReport {
        QByteArray token;
        QByteArray session;
        double cost = 0;
    };

    // Serves a plan of its own to `ownerToken` (401 for any other token):
    // GET /v1/quota, POST /v1/quota/people (409 "too_many_people" past 20),
    // DELETE /v1/quota/people/<id>[?purge=1] (404 for an unknown id); and
    // POST /v1/quota/report from a live person's token (401 otherwise).
    // A script or handler of the same method and path answers first.
    void serveQuota(const QByteArray& ownerToken);
    const QList<QuotaPerson>& quotaPeople() const { return m_quotaPeople; }
    const QList<QuotaReport>& quotaReports() const { return m_quotaReports; }
    // Adds a person as if the owner had, and gives back their token.
    QByteArray addQuotaPerson(const QString& name, bool isSelf);

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    std::optional<Reply> quotaReply(const Request& request);

    QSet<QByteArray> m_paused;
    QList<QPair<QPointer<QTcpSocket>, Request>> m_held;
    std::optional<QByteArray> m_quotaOwner;
    QList<QuotaPerson> m_quotaPeople;
    QList<QuotaReport> m_quotaReports;

    QTcpServer* m_server;
    QHostAddress m_address;
    QHash<QByteArray, QList<Reply>> m_scripts;
    QHash<QByteArray, Handler> m_handlers;
    QList<Request> m_requests;
};

} // namespace pomarel::test
