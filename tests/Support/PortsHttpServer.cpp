/*
 * Serves one canned byte string over loopback TCP. The constructor starts listening and wires up
 * the handlers, and response() builds a byte string that fits its first argument. A separate
 * buffer per connection collects what arrives, and a blank line in it counts as the end of one
 * request. The handlers run from Qt signals, so requests are only answered while the owning
 * thread's event loop runs.
 */
#include "Support/PortsHttpServer.h"

#include <QTcpSocket>

namespace pomarel::test {

PortsHttpServer::PortsHttpServer(QByteArray response, bool silent)
    : m_response(std::move(response))
    , m_silent(silent)
{
    // Port 0 lets the system pick a free port, which port() then reports.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto* buffer = new QByteArray;
            // The buffer goes with its socket: disconnected leads to deleteLater, and destroyed
            // then frees it.
            connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                while (buffer->contains("\r\n\r\n")) {
                    // A request may arrive in pieces, so bytes stay buffered until the blank line;
                    // the 4 skips the terminator itself.
                    buffer->remove(0, buffer->indexOf("\r\n\r\n") + 4);
                    ++m_requests;
                    if (m_silent)
                        continue;
                    socket->write(m_response);
                    // Bytes already written are still sent before the connection closes.
                    socket->disconnectFromHost();
                }
            });
        }
    });
}

QByteArray PortsHttpServer::response(
    const QByteArray& statusLine, const QByteArray& body, const QByteArray& extraHeaders)
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/html\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace pomarel::test
