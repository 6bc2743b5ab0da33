#pragma once

#include "Services/Phone/RelayAPI.h"

#include <QObject>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pomarel {

// The relay reached over HTTP(S) and a WebSocket. TLS with certificate
// checks, except for a host on this computer (exactly localhost,
// 127.0.0.0/8 or [::1]), which is spoken to in plain http and ws. A host text
// that is not "host[:port]" (a scheme, "/", "@", "?", "#", white space, no
// host) is never pasted into a URL: requests fail as unreachable and a
// socket reports one Closed(0). Ids and tokens that could change a path or a
// header are refused the same way. Tokens, frames and headers are never
// logged. Lives on the thread that made it (the main thread).
class NetworkRelayAPI final : public QObject, public RelayAPI {
    Q_OBJECT
public:
    struct Environment {
        // Bounds each request from connecting to the last byte.
        std::chrono::milliseconds transferTimeout {20000};
        // How often an open socket says "ping" to keep it open.
        std::chrono::milliseconds keepAlive {30000};
        // Bounds opening the socket: connecting, TLS and the upgrade's answer.
        std::chrono::milliseconds opening {20000};
    };

    explicit NetworkRelayAPI(QObject* parent = nullptr);
    explicit NetworkRelayAPI(Environment environment, QObject* parent = nullptr);
    ~NetworkRelayAPI() override;

    // The relay used when the settings name none: the build's Pomarel server,
    // which the same settings key names for the account too.
    static QString defaultHost();

    // The URL of `encodedPath` on the relay `host`, for requests or (with
    // `webSocket`) the socket; nothing for a host text that is not
    // "host[:port]".
    static std::optional<QUrl> url(const QString& host, const QString& encodedPath, bool webSocket = false);

    QFuture<std::variant<CreatedPair, RelayError>> createPair(const QString& host, const QString& token) override;
    QFuture<std::optional<RelayError>> deletePair(const QString& host, const QString& pairID,
                                                  const QString& token) override;
    QFuture<std::optional<RelayError>> push(const QString& host, const QString& pairID, const QString& token,
                                            const QByteArray& frame) override;
    std::unique_ptr<RelayConnection> connect(const QString& host, const QString& pairID, const QString& token,
                                             OnEvent onEvent) override;

private:
    struct Answer {
        QByteArray body;
    };
    QFuture<std::variant<Answer, RelayError>> request(const std::optional<QUrl>& url, const QByteArray& method,
                                                      const std::optional<QByteArray>& body,
                                                      const std::optional<QByteArray>& contentType,
                                                      const std::optional<QString>& token);

    static std::optional<RelayError> failureOf(const std::variant<Answer, RelayError>& answer);

    Environment m_environment;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace pomarel
