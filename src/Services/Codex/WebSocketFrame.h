#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace pomarel {

// The client side of the WebSocket protocol's framing (RFC 6455), as far as
// the Codex link uses it: the upgrade request and its answer, frame headers,
// and masked frames. No extensions, no subprotocol, outgoing messages never
// fragmented. Stateless.
class WebSocketFrame {
public:
    // The frame kinds the client sends (text and pong only) or names.
    enum class Opcode : std::uint8_t {
        continuation = 0x0,
        text = 0x1,
        binary = 0x2,
        close = 0x8,
        ping = 0x9,
        pong = 0xA,
    };

    // One parsed frame header.
    struct Header {
        bool fin = false;
        std::uint8_t opcode = 0; // the low four bits of the first byte, as sent
        int headerLength = 2; // 2, 4 or 10
        std::uint64_t payloadLength = 0;
        bool masked = false; // a server must never mask: a masked frame is refused
    };

    using Mask = std::array<std::uint8_t, 4>;

    // The frame carrying `payload` as one final frame of kind `opcode`,
    // masked with `mask`.
    static QByteArray encode(Opcode opcode, QByteArrayView payload, Mask mask);
    // The value the server's accept header must carry for `key`.
    static QByteArray accept(QByteArrayView key);
    // Whether the response head `head` accepts the upgrade asked with `key`.
    static bool upgraded(const QString& head, QByteArrayView key);
    // The upgrade request for `key`.
    static QByteArray upgradeRequest(QByteArrayView key);
    // The header at the start of `bytes`; nothing until enough bytes for the
    // whole header are there. A masked frame's header is given as soon as
    // its first two bytes are there, with `masked` set.
    static std::optional<Header> header(QByteArrayView bytes);
};

} // namespace pomarel
