#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace pomarel {

// The address of a Pomarel server as the settings hold it: "host[:port]",
// where host is a host name ("example.net", "localhost"), a dotted IPv4
// address or a bracketed IPv6 address ("[::1]"). Every client of the server
// (account, team statistics, shared plan, phone relay) builds its URLs from
// one of these, so the rule for plain http lives in one place.
class ServerHost {
public:
    // Reads "host[:port]". Refused (nothing): an empty text or an empty host,
    // a scheme, a path, user information, a query or fragment, white space,
    // a host name with characters a host name cannot hold, a numeric host
    // that is not a dotted IPv4 address, an IPv6 address with a zone, and a
    // port that is not a number from 1 to 65535. Host names are compared
    // without regard to case and kept in lower case.
    static std::optional<ServerHost> parse(QStringView text);

    // The host name, or the address without brackets.
    const QString& host() const { return m_host; }
    std::optional<quint16> port() const { return m_port; }

    // The address on this computer only: exactly "localhost", an IPv4 address
    // in 127.0.0.0/8, or the IPv6 address ::1. Only such a host is spoken to
    // without TLS; "localhost.example.net" and 127.example.net are not.
    bool isLoopback() const { return m_loopback; }

    // "host[:port]" again, IPv6 in brackets.
    QString authority() const;

    // "http://authority" for a loopback host, "https://authority" otherwise;
    // paths are appended to it by the callers.
    QUrl httpBase() const;
    // The same for WebSockets: "ws://" or "wss://".
    QUrl webSocketBase() const;

    // The base URL with `encodedPath` as its path: it begins with "/" and
    // holds outside texts only as segments made by pathSegment().
    QUrl httpUrl(const QString& encodedPath) const;

    // An outside text (a team id) as one percent-encoded path segment;
    // nothing for an empty text, "." and "..", which would move the path.
    static std::optional<QString> pathSegment(const QString& text);

    bool operator==(const ServerHost&) const = default;

private:
    QUrl base(const QString& plain, const QString& secure) const;

    QString m_host;
    std::optional<quint16> m_port;
    bool m_ipv6 = false;
    bool m_loopback = false;
};

} // namespace pomarel
