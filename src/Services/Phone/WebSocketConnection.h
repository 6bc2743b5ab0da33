#pragma once

#include "Services/Phone/RelayAPI.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <optional>

namespace pomarel {

// The pair's socket at the relay, offering the subprotocols "pomarel-v1"
// and the pair's token. Binary messages are frames and go on unchanged, in
// order; text messages are the relay's notices; nothing larger than a frame
// can be (16,384 bytes) is taken in: a larger message ends the socket. Every
// `keepAlive` the socket says "ping". Connecting, TLS and the relay's answer
// to the upgrade together have `opening` to finish: a relay that takes the
// connection and never answers ends it with Closed(0) like one that refused
// it. When the socket ends without close() it reports exactly one Closed and
// nothing after. Events are delivered on the thread that made it.
class WebSocketConnection final : public QObject, public RelayConnection {
    Q_OBJECT
public:
    static constexpr quint64 maxMessageSize = 16384;

    // Starts connecting to `url`; nothing there (a host that was refused)
    // reports Closed(0) once control returns to the event loop.
    WebSocketConnection(const std::optional<QUrl>& url, const QString& token, RelayAPI::OnEvent onEvent,
                        std::chrono::milliseconds keepAlive, std::chrono::milliseconds opening,
                        QObject* parent = nullptr);
    ~WebSocketConnection() override;

    bool send(const QByteArray& frame) override;
    void close() override;

private:
    void report(const RelayInbound& event);
    void ended();

    QWebSocket m_socket;
    QTimer m_keepAlive;
    QTimer m_opening;
    RelayAPI::OnEvent m_onEvent;
    bool m_closed = false; // close() was asked for, or Closed was reported
    bool m_closing = false; // a closing handshake began
};

} // namespace pomarel
