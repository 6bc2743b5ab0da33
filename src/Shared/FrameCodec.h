#pragma once

#include "Shared/FrameChannel.h"
#include "Shared/FrameError.h"
#include "Shared/PairKeys.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace pomarel {

// Every message of the phone link travels as one frame:
//
//     0x01 | channel (1 byte) | counter (8 bytes, big-endian) | body
//
// On the sealed channels the body is the ChaCha20-Poly1305 ciphertext and
// its 16-byte tag, under the channel's pair key, with the nonce 0 0 0 ‖
// channel ‖ counter and the additional data UTF-8 pair id ‖ header; the
// receiver takes only counters above the last one it accepted on the
// channel. On the handshake channel the body is plain text and the counter
// is 0 and never read. Frames are read from their first byte, wherever they
// sit in a larger buffer.
namespace FrameCodec {

constexpr qsizetype headerSize = 10;
constexpr qsizetype tagSize = 16;

// The last counter accepted per channel; a missing channel counts as 0.
using LastSeen = std::map<FrameChannel, quint64>;

struct Opened {
    FrameChannel channel;
    QByteArray plaintext;
};

QByteArray header(FrameChannel channel, quint64 counter);
QByteArray nonce(FrameChannel channel, quint64 counter);

// header ‖ ciphertext ‖ tag; nothing on the handshake channel (no key) or
// when the platform refuses to seal.
std::optional<QByteArray> seal(QByteArrayView plaintext, FrameChannel channel, quint64 counter, const PairKeys& keys,
                               const QString& pairID);

// Opens a sealed frame of one of the `accepting` channels. The checks run in
// this order, the first failing one deciding: malformed (no valid header, or
// shorter than header and tag), unexpectedChannel (not accepted, or
// handshake), replayed (counter not above lastSeen's), authenticationFailed.
// Only an opened frame moves its channel's entry in `lastSeen`; any failure
// leaves the map exactly as it was, and no plaintext leaves before the tag
// has verified.
std::variant<Opened, FrameError> open(QByteArrayView frame, const PairKeys& keys, const QString& pairID,
                                      const std::set<FrameChannel>& accepting, LastSeen& lastSeen);

// The channel and counter of a well-formed header; opens nothing.
std::optional<std::pair<FrameChannel, quint64>> peek(QByteArrayView frame);

// A handshake frame carrying `payload`.
QByteArray handshake(QByteArrayView payload);
// The payload of a handshake frame (everything after the header, perhaps
// nothing); nothing for any other frame.
std::optional<QByteArray> openHandshake(QByteArrayView frame);

} // namespace FrameCodec

} // namespace pomarel
