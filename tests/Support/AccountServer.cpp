#include "Support/AccountServer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace pomarel::test {

namespace {

QByteArray key(const QByteArray& method, const QByteArray& path)
{
    return method + ' ' + path;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

AccountServer::AccountServer(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_address(address)
{
    connect(m_server, &QTcpServer::newConnection, this, &AccountServer::accept);
    m_server->listen(address, 0);
}

AccountServer::~AccountServer() = default;

bool AccountServer::isListening() const
{
    return m_server->isListening();
}

quint16 AccountServer::port() const
{
    return m_server->serverPort();
}

QString AccountServer::host() const
{
    const QString address = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(m_address.toString())
        : m_address.toString();
    return address + u':' + QString::number(port());
}

void AccountServer::script(const QByteArray& method, const QByteArray& path, QList<Reply> replies)
{
    m_scripts.insert(key(method, path), std::move(replies));
}

void AccountServer::on(const QByteArray& method, const QByteArray& path, Handler handler)
{
    m_handlers.insert(key(method, path), std::move(handler));
}

QList<AccountServer::Request> AccountServer::requests(const QByteArray& method, const QByteArray& path) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

bool AccountServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void AccountServer::close()
{
    m_server->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void AccountServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void AccountServer::readFrom(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    m_requests.append(request);
    answer(socket, request);
}

void AccountServer::answer(QTcpSocket* socket, const Request& request)
{
    const QByteArray name = key(request.method, request.path);
    Reply reply = Reply::json(404, R"({"error":"not_found"})");
    if (const auto handler = m_handlers.constFind(name); handler != m_handlers.constEnd()) {
        reply = (*handler)(request);
    } else if (auto script = m_scripts.find(name); script != m_scripts.end() && !script->isEmpty()) {
        reply = script->size() > 1 ? script->takeFirst() : script->first();
    }
    if (reply.hang)
        return;
    QPointer<QTcpSocket> guarded(socket);
    const auto send = [guarded, reply] {
        if (!guarded)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: application/json\r\nConnection: close\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [field, value] : reply.headers)
            head += field + ": " + value + "\r\n";
        guarded->write(head + "\r\n" + reply.body);
        guarded->disconnectFromHost();
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

} // namespace pomarel::test
