#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pomarel {

// HTTP to the Pomarel server for every client of it (account, team, shared
// plan): one request, one answer, no retries. TLS is verified as usual;
// redirects are not followed (a 3xx is an answer like any other), so a token
// never follows a redirect elsewhere. Lives on the main thread.
class AccountTransport : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QUrl url;
        // Sent as "Authorization: Bearer <token>" whenever present, an empty
        // one too (the server then refuses it as it would any other).
        std::optional<QByteArray> token;
        std::optional<QByteArray> json;  // the body, sent as application/json
    };

    struct Answer {
        // False when no HTTP answer came: no connection, TLS failure, time-out,
        // a body larger than maxBodyBytes, or the request could not be made.
        bool delivered = false;
        int status = 0;
        QByteArray body;
        // The server's "Retry-After", in seconds from now, when it gave one.
        std::optional<qint64> retryAfterSec;
    };

    static constexpr std::chrono::milliseconds defaultTimeout {20000};
    // Answers from this server are small; a larger body is not read to its end.
    static constexpr qint64 maxBodyBytes = 1 << 20;

    explicit AccountTransport(QObject* parent = nullptr);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Sends `request`; `done` runs once on the main thread with the answer,
    // unless `context` is destroyed first (the request is then abandoned).
    void send(const Request& request, QObject* context, std::function<void(const Answer&)> done);

    // Seconds from now named by a "Retry-After" value (seconds or an HTTP
    // date), as of `now`; nothing when it is neither.
    static std::optional<qint64> retryAfter(const QByteArray& value, const QDateTime& now);

private:
    QNetworkAccessManager* network();

    QNetworkAccessManager* m_network = nullptr;
    std::chrono::milliseconds m_timeout = defaultTimeout;
};

} // namespace pomarel
