/*
 * Builds and reads the bytes of a WebSocket client connection. The link opens with
 * upgradeRequest(), and upgraded() checks the answer by computing accept() again, so the caller
 * must keep the same key for both. After that encode() wraps each outgoing payload, while header()
 * only measures an incoming frame: taking out the payload that follows is left to the caller.
 */
#include "Services/Codex/WebSocketFrame.h"

#include "Platform/Crypto.h"

#include <QStringList>
#include <QtEndian>

namespace pomarel {

namespace {

// The protocol's fixed suffix of the accept computation.
constexpr char acceptSuffix[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

} // namespace

QByteArray WebSocketFrame::encode(Opcode opcode, QByteArrayView payload, Mask mask)
{
    const qsizetype length = payload.size();
    QByteArray frame;
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
    frame.reserve(length + 14);
    frame.append(char(0x80 | std::uint8_t(opcode)));
    if (length <= 125) {
        frame.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        // 0xFE is the mask bit plus 126, which announces a 16-bit big-endian length: 300 bytes
        // give FE 01 2C.
        frame.append(char(0xFE));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(0xFF));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(length) >> shift) & 0xFF));
    }
    frame.append(reinterpret_cast<const char*>(mask.data()), 4);
    const qsizetype start = frame.size();
    frame.resize(start + length);
    char* out = frame.data() + start;
    const char* in = payload.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = char(in[i] ^ char(mask[size_t(i & 3)]));
    return frame;
}

QByteArray WebSocketFrame::accept(QByteArrayView key)
{
    // The key goes into the hash as the text that was sent, not base64-decoded first.
    QByteArray text = key.toByteArray();
    text.append(acceptSuffix);
    return Crypto::sha1(text).toBase64();
}

bool WebSocketFrame::upgraded(const QString& head, QByteArrayView key)
{
    const QStringList lines = head.split(QStringLiteral("\r\n"));
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("HTTP/1.1 101")))
        return false;
    const QString expected = QString::fromLatin1(accept(key));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Skips lines without a name or a value, among them the empty ones that end the head.
        if (colon <= 0 || colon == line.size() - 1)
            continue;
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        // Header names ignore case, but the value is base64, where case counts, so it must match
        // exactly.
        if (name.compare(QLatin1String("sec-websocket-accept"), Qt::CaseInsensitive) == 0 && value == expected)
            return true;
    }
    return false;
}

QByteArray WebSocketFrame::upgradeRequest(QByteArrayView key)
{
    return "GET / HTTP/1.1\r\n"
           "Host: localhost\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: "
        + key.toByteArray()
        + "\r\n"
          "Sec-WebSocket-Version: 13\r\n"
          "\r\n";
}

std::optional<WebSocketFrame::Header> WebSocketFrame::header(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Header header;
    header.fin = (data[0] & 0x80) != 0;
    header.opcode = data[0] & 0x0F;
    // Returns before the length is read, so payloadLength stays 0 and headerLength 2 whatever the
    // frame holds; check masked before using either.
    if (data[1] & 0x80) {
        header.masked = true;
        return header;
    }
    const std::uint8_t length = data[1] & 0x7F;
    if (length < 126) {
        header.payloadLength = length;
    } else if (length == 126) {
        if (bytes.size() < 4)
            return std::nullopt;
        header.headerLength = 4;
        header.payloadLength = qFromBigEndian<quint16>(data + 2);
    } else {
        if (bytes.size() < 10)
            return std::nullopt;
        header.headerLength = 10;
        header.payloadLength = qFromBigEndian<quint64>(data + 2);
    }
    return header;
}

} // namespace pomarel
