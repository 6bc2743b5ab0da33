/*
 * Serves plain HTTP and WebSocket upgrades on one loopback port, so a test can play the server.
 * accept() ties each connection to readRequest(), which answers a complete request or hands an
 * upgrade to the WebSocket server, and adopt() then pairs the new socket with the request that
 * opened it. Requests that do not become sockets go into m_requests. It all runs on the event
 * loop, which waitFor() keeps turning while a test waits.
 */
#include "Support/LoopbackRelay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace pomarel::test {

namespace {

// The blank line that ends a head must lie within this many unread bytes to be found.
constexpr qsizetype maxHeadSize = 64 * 1024;

std::optional<LoopbackRelay::Request> parseHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // The request line needs exactly three parts, as in "GET /items HTTP/1.1"; otherwise the
    // caller aborts the connection.
    if (requestLine.size() != 3)
        return std::nullopt;
    LoopbackRelay::Request request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype at = 1; at < lines.size(); ++at) {
        const QByteArray line = lines[at].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or nothing before it, are skipped. Names are stored in lower case,
        // so "Content-Length" is found as "content-length".
        if (colon > 0)
            request.headers.insert(line.first(colon).trimmed().toLower(), line.sliced(colon + 1).trimmed());
    }
    return request;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 404:
        return "Not Found";
    case 401:
        return "Unauthorized";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

} // namespace

LoopbackRelay::LoopbackRelay(bool ipv6, QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_webSockets(new QWebSocketServer(QStringLiteral("loopback relay"), QWebSocketServer::NonSecureMode, this))
    , m_ipv6(ipv6)
{
    m_clock.start();
    m_webSockets->setSupportedSubprotocols({QStringLiteral("pomarel-v1")});
    // Port 0 lets the system pick a free port, which port() then reports, so relays running side
    // by side do not collide.
    m_server->listen(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackRelay::accept);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &LoopbackRelay::adopt);
}

LoopbackRelay::~LoopbackRelay()
{
    for (Socket* socket : std::as_const(m_sockets)) {
        // The signal handlers hold a bare pointer to this entry, so they are cut off before it is
        // deleted. The web socket is a child of the relay and goes with it.
        if (socket->socket)
            socket->socket->disconnect(this);
        delete socket;
    }
}

quint16 LoopbackRelay::port() const { return m_server->serverPort(); }

QString LoopbackRelay::host() const
{
    return (m_ipv6 ? QStringLiteral("[::1]:%1") : QStringLiteral("127.0.0.1:%1")).arg(port());
}

void LoopbackRelay::respond(const QByteArray& method, const QByteArray& path, Response response)
{
    // The key is the method, a space and the path, as in "GET /items"; setting it again replaces
    // the earlier response.
    m_responses.insert(method + ' ' + path, std::move(response));
}

bool LoopbackRelay::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

void LoopbackRelay::accept()
{
    while (QTcpSocket* connection = m_server->nextPendingConnection()) {
        connect(connection, &QTcpSocket::readyRead, this, [this, connection] { readRequest(connection); });
        connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    }
}

void LoopbackRelay::readRequest(QTcpSocket* connection)
{
    // Peek first: an upgrade is handed to the WebSocket server with its
    // request still unread.
    const QByteArray seen = connection->peek(maxHeadSize);
    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
    // The head can arrive in pieces. Nothing has been consumed yet, so the next readyRead looks at
    // all of it again.
    if (headEnd < 0)
        return;
    std::optional<Request> request = parseHead(seen.first(headEnd));
    if (!request) {
        connection->abort();
        return;
    }
    if (request->header("upgrade").toLower() == "websocket") {
        m_connectTimes.append(m_clock.elapsed());
        if (refuseSockets != 0) {
            // Drops the readyRead handler, so later data is not taken for another request. The
            // link to deleteLater stays, because its receiver is the connection itself.
            connection->disconnect(this);
            connection->read(headEnd + 4);
            m_requests.append(*request);
            answer(connection, *request, Response {refuseSockets, "application/json", R"({"error":"refused"})"});
            return;
        }
        // The request is consumed and recorded but gets no reply, so the client is left with an
        // open connection and an unfinished handshake.
        if (silentSockets) {
            connection->disconnect(this);
            connection->read(headEnd + 4);
            m_requests.append(*request);
            return;
        }
        connection->disconnect(this);
        // Must come before the hand-over, because adopt() takes from the front of this list to
        // match requests to sockets in order.
        m_pendingUpgrades.append(*request);
        m_webSockets->handleConnection(connection);
        return;
    }
    const qsizetype length = request->header("content-length").toLongLong();
    // The 4 is the length of the blank-line mark: with headEnd 100 and a body of 20, 124 bytes
    // must be waiting. Until then nothing is consumed and the next readyRead tries again.
    if (connection->bytesAvailable() < headEnd + 4 + length)
        return;
    connection->read(headEnd + 4);
    request->body = connection->read(length);
    connection->disconnect(this);
    m_requests.append(*request);
    answer(connection, *request);
}

void LoopbackRelay::answer(QTcpSocket* connection, const Request& request, std::optional<Response> given)
{
    Response response;
    // A given response wins over the handler, and the handler over those set with respond(). The
    // latter are looked up without the query, so "/items?page=2" finds "/items".
    if (given) {
        response = *given;
    } else if (handler) {
        response = handler(request);
    } else {
        const QByteArray path = request.target.split('?').value(0);
        response = m_responses.value(request.method + ' ' + path,
                                     Response {404, "application/json", R"({"error":"not_found"})"});
    }
    if (response.status == 0)
        return; // left unanswered until the client gives up
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    const int wait = delay ? delay(request) : 0;
    if (wait <= 0) {
        connection->write(out);
        // The socket closes only after the bytes written above have been sent.
        connection->disconnectFromHost();
        return;
    }
    // With the connection as its context, the timer does nothing if the connection is deleted
    // during the wait.
    QTimer::singleShot(wait, connection, [connection, out] {
        connection->write(out);
        connection->disconnectFromHost();
    });
}

void LoopbackRelay::adopt()
{
    while (QWebSocket* webSocket = m_webSockets->nextPendingConnection()) {
        auto* socket = new Socket;
        socket->upgrade = m_pendingUpgrades.isEmpty() ? Request {} : m_pendingUpgrades.takeFirst();
        socket->socket = webSocket;
        webSocket->setParent(this);
        webSocket->setMaxAllowedIncomingMessageSize(1024 * 1024);
        m_sockets.append(socket);
        connect(webSocket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& message) {
            // Stored before the callback, so onBinary already finds the message in the socket's
            // list.
            socket->binary.append(message);
            if (onBinary)
                onBinary(*socket, message);
        });
        connect(webSocket, &QWebSocket::textMessageReceived, this,
                [socket](const QString& message) { socket->texts.append(message); });
        // The entry stays in m_sockets after the disconnect, so a test can still see what it
        // received.
        connect(webSocket, &QWebSocket::disconnected, this, [socket] { socket->ended = true; });
    }
}

} // namespace pomarel::test
