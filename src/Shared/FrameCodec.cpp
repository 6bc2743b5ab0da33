/*
 * Builds, seals and opens the frames of the phone link. Both directions derive header and nonce
 * from channel and counter through Head, so the nonce never travels. open() starts from peek() and
 * compares the counter with the caller's LastSeen before it decrypts. A sender must not use a
 * counter twice on a channel under the same keys, as that would repeat a nonce.
 */
#include "Shared/FrameCodec.h"

#include <QtEndian>

namespace pomarel::FrameCodec {

namespace {

constexpr char version = 0x01;

QByteArrayView keyOf(const PairKeys& keys, FrameChannel channel)
{
    switch (channel) {
    case FrameChannel::macToPhone:
        return keys.macToPhone();
    case FrameChannel::phoneToMac:
        return keys.phoneToMac();
    case FrameChannel::push:
        return keys.push();
    case FrameChannel::handshake:
        break;
    }
    // No key for the handshake channel: seal() takes the empty view as its sign to refuse.
    return {};
}

QByteArray additionalData(const QString& pairID, QByteArrayView header)
{
    QByteArray data;
    data.reserve(pairID.size() * 3 + headerSize);
    data = pairID.toUtf8();
    data += header;
    return data;
}

// The header and nonce of a frame, built on the stack: a frame is sealed
// with no allocation but its additional data and its own bytes.
struct Head {
    char header[headerSize];
    char nonce[Crypto::ChaChaPoly::nonceSize] = {};

    Head(FrameChannel channel, quint64 counter)
    {
        header[0] = version;
        header[1] = char(channel);
        qToBigEndian(counter, header + 2);
        nonce[3] = char(channel);
        // Channel 1 with counter 5 gives 0 0 0 1, then seven zero bytes and 5.
        qToBigEndian(counter, nonce + 4);
    }
    QByteArrayView headerView() const { return {header, headerSize}; }
    QByteArrayView nonceView() const { return {nonce, Crypto::ChaChaPoly::nonceSize}; }
};

} // namespace

// The views point into a Head that dies with this statement, so the bytes must be copied out here.
QByteArray header(FrameChannel channel, quint64 counter) { return Head(channel, counter).headerView().toByteArray(); }

QByteArray nonce(FrameChannel channel, quint64 counter) { return Head(channel, counter).nonceView().toByteArray(); }

std::optional<QByteArray> seal(QByteArrayView plaintext, FrameChannel channel, quint64 counter, const PairKeys& keys,
                               const QString& pairID)
{
    const QByteArrayView key = keyOf(keys, channel);
    if (key.isEmpty())
        return std::nullopt;
    const Head head(channel, counter);
    return Crypto::ChaChaPoly::seal(key, head.nonceView(), additionalData(pairID, head.headerView()), plaintext,
                                    head.headerView());
}

std::optional<std::pair<FrameChannel, quint64>> peek(QByteArrayView frame)
{
    if (frame.size() < headerSize || frame[0] != version)
        return std::nullopt;
    const std::optional<FrameChannel> channel = frameChannelOf(quint8(frame[1]));
    if (!channel)
        return std::nullopt;
    // Read without a key: neither value is proven until open() has verified the tag.
    return std::pair {*channel, qFromBigEndian<quint64>(frame.data() + 2)};
}

std::variant<Opened, FrameError> open(QByteArrayView frame, const PairKeys& keys, const QString& pairID,
                                      const std::set<FrameChannel>& accepting, LastSeen& lastSeen)
{
    const auto head = peek(frame);
    // An empty plaintext still makes 26 bytes, the least that passes here.
    if (!head || frame.size() < headerSize + tagSize)
        return FrameError::malformed;
    const auto [channel, counter] = *head;
    if (!accepting.contains(channel) || channel == FrameChannel::handshake)
        return FrameError::unexpectedChannel;
    const auto seen = lastSeen.find(channel);
    // With nothing seen yet a counter of 0 is refused, so senders must start at 1 or above. After
    // 7, a 9 passes, and an 8 that arrives later is refused.
    if (counter <= (seen == lastSeen.end() ? 0 : seen->second))
        return FrameError::replayed;
    const Head expected(channel, counter);
    std::optional<QByteArray> plaintext = Crypto::ChaChaPoly::open(
        keyOf(keys, channel), expected.nonceView(), additionalData(pairID, frame.first(headerSize)), frame.sliced(headerSize));
    if (!plaintext)
        return FrameError::authenticationFailed;
    // Moved only now: a frame with a huge counter and a wrong tag would otherwise block the
    // genuine ones after it.
    lastSeen[channel] = counter;
    return Opened {channel, std::move(*plaintext)};
}

QByteArray handshake(QByteArrayView payload)
{
    QByteArray frame = header(FrameChannel::handshake, 0);
    frame += payload;
    return frame;
}

std::optional<QByteArray> openHandshake(QByteArrayView frame)
{
    const auto head = peek(frame);
    if (!head || head->first != FrameChannel::handshake)
        return std::nullopt;
    return frame.sliced(headerSize).toByteArray();
}

} // namespace pomarel::FrameCodec
