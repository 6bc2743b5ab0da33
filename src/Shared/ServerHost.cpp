/*
 * Parses a server address of the form host[:port] and builds the http and WebSocket URLs from it.
 * parse() hands a bracketed literal to QHostAddress and puts other hosts through the strict checks
 * here, then reads the rest as a port; one failure refuses the whole text. It also settles whether
 * the host is loopback, and base() picks the plain or secure scheme by that flag alone. The host
 * is kept without brackets, and authority() puts them back.
 */
#include "Shared/ServerHost.h"

#include <QHostAddress>

namespace pomarel {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A dotted IPv4 address in its plain form: four decimal parts 0-255 without
// leading zeros. Shorter, octal or hexadecimal forms ("127.1", "0177.0.0.1")
// are refused: resolvers read them in ways that differ from what they look
// like.
std::optional<quint32> dottedIPv4(QStringView text)
{
    quint32 address = 0;
    int parts = 0;
    for (QStringView part : text.tokenize(u'.')) {
        // Three characters keep the value below 1000, and a fifth part is stopped before it could
        // shift the first out of the 32 bits.
        if (part.isEmpty() || part.size() > 3 || ++parts > 4)
            return std::nullopt;
        if (part.size() > 1 && part.front() == u'0')
            return std::nullopt;
        uint value = 0;
        for (QChar c : part) {
            if (!isAsciiDigit(c))
                return std::nullopt;
            value = value * 10 + uint(c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (parts != 4 || text.endsWith(u'.'))
        return std::nullopt;
    return address;
}

// Letters, digits and hyphens in dot-separated labels of 1 to 63 characters
// that neither begin nor end with a hyphen; at most 253 characters. The last
// label must begin with a letter, so that nothing numeric passes as a name.
bool isHostName(QStringView text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    QStringView last;
    for (QStringView label : text.tokenize(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label) {
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
        }
        last = label;
    }
    // No empty label gets past the loop and a non-empty text has at least one, so last.front()
    // exists.
    return !text.endsWith(u'.') && isAsciiLetter(last.front());
}

std::optional<quint16> portNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Five digits reach 99999 at most, which fits before the range test. Leading zeros pass:
    // "0080" is port 80.
    uint value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + uint(c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

} // namespace

std::optional<ServerHost> ServerHost::parse(QStringView text)
{
    ServerHost server;
    QStringView rest;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // In "[::1]:80" the bracket closes at 4, so the literal is "::1" and the rest ":80". "[]"
        // gives an empty literal, refused below.
        const QStringView literal = text.sliced(1, close - 1);
        // QHostAddress takes scope ids and IPv4 forms as well; only a plain
        // IPv6 address is wanted between the brackets.
        for (QChar c : literal) {
            if (!isAsciiDigit(c) && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F') && c != u':'
                && c != u'.')
                return std::nullopt;
        }
        QHostAddress address;
        if (literal.isEmpty() || !address.setAddress(literal.toString())
            || address.protocol() != QHostAddress::IPv6Protocol)
            return std::nullopt;
        // Taking the text from QHostAddress makes two spellings of one address equal:
        // "[0:0:0:0:0:0:0:1]" is kept as "::1".
        server.m_host = address.toString();
        server.m_ipv6 = true;
        server.m_loopback = address.isEqual(QHostAddress::LocalHostIPv6, QHostAddress::StrictConversion);
        rest = text.sliced(close + 1);
    } else {
        // An IPv6 address without brackets fails here: "::1" leaves an empty name, and "fe80::1"
        // leaves ":1" as its port.
        const qsizetype colon = text.indexOf(u':');
        const QStringView name = colon < 0 ? text : text.first(colon);
        rest = colon < 0 ? QStringView() : text.sliced(colon);
        if (const std::optional<quint32> ipv4 = dottedIPv4(name)) {
            server.m_loopback = (*ipv4 >> 24) == 127;
        } else if (isHostName(name)) {
            server.m_loopback = name.compare(u"localhost", Qt::CaseInsensitive) == 0;
        } else {
            return std::nullopt;
        }
        server.m_host = name.toString().toLower();
    }
    if (!rest.isEmpty()) {
        if (!rest.startsWith(u':'))
            return std::nullopt;
        // An empty port, as in "host:", is refused as well.
        server.m_port = portNumber(rest.sliced(1));
        if (!server.m_port)
            return std::nullopt;
    }
    return server;
}

QString ServerHost::authority() const
{
    QString text = m_ipv6 ? u'[' + m_host + u']' : m_host;
    if (m_port)
        text += u':' + QString::number(*m_port);
    return text;
}

QUrl ServerHost::base(const QString& plain, const QString& secure) const
{
    QUrl url;
    url.setScheme(m_loopback ? plain : secure);
    url.setHost(m_host);
    if (m_port)
        url.setPort(*m_port);
    return url;
}

QUrl ServerHost::httpBase() const
{
    return base(QStringLiteral("http"), QStringLiteral("https"));
}

QUrl ServerHost::webSocketBase() const
{
    return base(QStringLiteral("ws"), QStringLiteral("wss"));
}

QUrl ServerHost::httpUrl(const QString& encodedPath) const
{
    QUrl url = httpBase();
    // Strict mode takes the path as already encoded, so a "%2F" made by pathSegment() stays as it
    // is. DecodedMode would encode its percent sign again.
    url.setPath(encodedPath, QUrl::StrictMode);
    return url;
}

std::optional<QString> ServerHost::pathSegment(const QString& text)
{
    if (text.isEmpty() || text == u"." || text == u"..")
        return std::nullopt;
    // A slash is encoded, so "a/b" becomes "a%2Fb" and stays one segment. Full stops are not,
    // which is why the dot segments are refused above. The result is plain ASCII, so Latin-1 loses
    // nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace pomarel
