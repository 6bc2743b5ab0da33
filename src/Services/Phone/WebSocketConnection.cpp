/*
 * Carries frames to and from the relay over one web socket and turns what happens to that socket
 * into RelayInbound events. The constructor connects the signals and starts opening; from then on
 * events pass through report(), which falls silent once a Closed was delivered or close() was
 * called. One timer limits the opening phase, and the other keeps an open connection alive.
 */
#include "Services/Phone/WebSocketConnection.h"

#include <QNetworkRequest>
#include <QWebSocketHandshakeOptions>

namespace pomarel {

WebSocketConnection::WebSocketConnection(const std::optional<QUrl>& url, const QString& token,
                                         RelayAPI::OnEvent onEvent, std::chrono::milliseconds keepAlive,
                                         std::chrono::milliseconds opening, QObject* parent)
    : QObject(parent)
    , m_onEvent(std::move(onEvent))
{
    m_socket.setMaxAllowedIncomingFrameSize(maxMessageSize);
    m_socket.setMaxAllowedIncomingMessageSize(maxMessageSize);
    m_keepAlive.setInterval(keepAlive);
    QObject::connect(&m_keepAlive, &QTimer::timeout, this, [this] { m_socket.sendTextMessage(QStringLiteral("ping")); });
    QObject::connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_opening.stop();
        m_keepAlive.start();
    });
    // The socket itself waits for the upgrade's answer without end.
    m_opening.setSingleShot(true);
    m_opening.setInterval(opening);
    QObject::connect(
        &m_opening, &QTimer::timeout, this,
        [this] {
            // The timeout arrives through the event loop, so the socket may have connected after
            // the timer fired; such a connection is kept.
            if (m_socket.state() == QAbstractSocket::ConnectedState)
                return;
            // Disconnected first, so that abort() raises no handler here and the Closed comes from
            // the line after it.
            m_socket.disconnect(this);
            m_socket.abort();
            report(RelayInbound {RelayInbound::Closed {0}});
        },
        Qt::QueuedConnection);
    // Events reach the callback from the event loop, never from inside the
    // socket's own signals, so the callback may drop this connection.
    QObject::connect(
        &m_socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray& message) { report(RelayInbound {RelayInbound::Frame {message}}); },
        Qt::QueuedConnection);
    QObject::connect(
        &m_socket, &QWebSocket::textMessageReceived, this,
        [this](const QString& message) {
            if (const std::optional<RelayInbound> notice = RelayInbound::notice(message))
                report(*notice);
        },
        Qt::QueuedConnection);
    // A closing handshake, whether the relay began it or the socket did (a
    // message too large), comes with a close code; a connection that just
    // failed or dropped has none.
    QObject::connect(&m_socket, &QWebSocket::aboutToClose, this, [this] { m_closing = true; });
    // Queued like the messages, so frames that arrived before the end are delivered ahead of the
    // Closed.
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] { ended(); }, Qt::QueuedConnection);

    if (!url) {
        // Posted, so the constructor has returned before the callback runs.
        QMetaObject::invokeMethod(this, [this] { report(RelayInbound {RelayInbound::Closed {0}}); }, Qt::QueuedConnection);
        return;
    }
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("pomarel-v1"), token});
    m_opening.start();
    m_socket.open(QNetworkRequest(*url), options);
}

WebSocketConnection::~WebSocketConnection()
{
    m_closed = true;
    // The socket is a member and still exists while this body runs; its signals must not reach an
    // object being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

bool WebSocketConnection::send(const QByteArray& frame)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    // True means the socket took the whole frame, not that the relay received it.
    return m_socket.sendBinaryMessage(frame) == frame.size();
}

void WebSocketConnection::close()
{
    // Set before the handshake begins, so report() swallows the Closed that follows: whoever calls
    // close() hears nothing more.
    m_closed = true;
    m_keepAlive.stop();
    m_opening.stop();
    m_socket.close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketConnection::report(const RelayInbound& event)
{
    if (m_closed)
        return;
    if (std::holds_alternative<RelayInbound::Closed>(event.event)) {
        // Settled before the callback runs, since the callback may drop this connection; no member
        // is touched after it.
        m_closed = true;
        m_keepAlive.stop();
        m_opening.stop();
    }
    m_onEvent(event);
}

void WebSocketConnection::ended()
{
    // Without a closing handshake there is no code from the other side, and 0 says so.
    const int code = m_closing ? int(m_socket.closeCode()) : 0;
    report(RelayInbound {RelayInbound::Closed {code}});
}

} // namespace pomarel
