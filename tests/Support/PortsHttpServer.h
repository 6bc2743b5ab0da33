#pragma once

#include <QByteArray>
#include <QTcpServer>

namespace pomarel::test {

// A tiny HTTP server on 127.0.0.1 for probe tests: every request gets the
// same canned response (or, when silent, no answer at all), and requests are
// counted.
class PortsHttpServer : public QTcpServer {
public:
    explicit PortsHttpServer(QByteArray response, bool silent = false);

    quint16 port() const { return serverPort(); }
    int requests() const { return m_requests; }

    // A complete HTTP/1.1 response with the given status line and body.
    static QByteArray response(
        const QByteArray& statusLine, const QByteArray& body, const QByteArray& extraHeaders = {});

private:
    QByteArray m_response;
    bool m_silent = false;
    int m_requests = 0;
};

} // namespace pomarel::test
