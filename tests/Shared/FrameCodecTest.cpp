/*
 * Tests the codec that seals, opens and peeks at encrypted frames and wraps plain handshake
 * payloads. The helpers seal and open with the same fixed keys and pair ID, so a failure comes
 * from the one thing a case changes. A frame goes from sealed() to an open call, which checks it
 * against a map, held by the test, of the newest counter seen per channel. A success advances that
 * map, so within a test the order of the opens matters.
 */
#include "Shared/FrameCodec.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

using Channel = FrameChannel;

const QString pairID = QStringLiteral("pair-1");

// Fills four 32-byte blocks with consecutive characters: 'k' gives k, l, m and n. The blocks all
// differ, so using the wrong one shows up, and 'z' gives a set that shares no block with the
// default.
PairKeys testKeys(char fill = 'k')
{
    QByteArray raw;
    for (char c = 0; c < 4; ++c)
        raw += QByteArray(32, char(fill + c));
    return *PairKeys::fromRaw(raw);
}

// Seals as the given side would: the phone's channel with the phone's key.
QByteArray sealed(Channel channel, quint64 counter, QByteArrayView text = "hello", const QString& pair = pairID)
{
    // The result is dereferenced at once, so the channel must be one that seal accepts; for
    // Channel::handshake it returns nothing.
    return *FrameCodec::seal(text, channel, counter, testKeys(), pair);
}

// A success updates the caller's lastSeen, so passing one map to several calls plays a sequence of
// arriving frames.
std::variant<FrameCodec::Opened, FrameError> openFrame(QByteArrayView frame, FrameCodec::LastSeen& lastSeen,
                                                       std::set<Channel> accepting = {Channel::phoneToMac})
{
    return FrameCodec::open(frame, testKeys(), pairID, accepting, lastSeen);
}

// Reduces the result to something a table can hold: the error, or nullopt when the frame opened.
std::optional<FrameError> errorOf(const std::variant<FrameCodec::Opened, FrameError>& result)
{
    if (const auto* error = std::get_if<FrameError>(&result))
        return *error;
    return std::nullopt;
}

// Works on a copy, so the caller's frame stays intact. Flipping a bit makes the byte differ
// whatever it held before.
QByteArray changedAt(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

TEST(FrameCodec, HeaderNonceAndLayout)
{
    // One version byte (01), one channel byte (02 for push), then the counter in eight bytes,
    // highest first. Its bytes are all different, so a wrong byte order would show.
    EXPECT_EQ(FrameCodec::header(Channel::push, 0x0102030405060708).toHex(), "01020102030405060708");
    // Twelve bytes: the channel in the first four, then the counter. With the channel in it, equal
    // counters on two channels still give different nonces.
    EXPECT_EQ(FrameCodec::nonce(Channel::phoneToMac, 0x0102030405060708).toHex(), "000000010102030405060708");
    const QByteArray frame = sealed(Channel::macToPhone, 9, "abc");
    // The header, a ciphertext as long as the text, and the tag: 29 bytes.
    EXPECT_EQ(frame.size(), 10 + 3 + 16);
    EXPECT_EQ(frame.first(10), FrameCodec::header(Channel::macToPhone, 9));
    EXPECT_EQ(FrameCodec::peek(frame), std::pair(Channel::macToPhone, quint64(9)));
    EXPECT_FALSE(FrameCodec::seal("x", Channel::handshake, 1, testKeys(), pairID));
}

TEST(FrameCodec, ChecksRunInOrderAndFailuresLeaveLastSeenAlone)
{
    // Counter 7 is newer than the 5 each case starts from, so a changed copy reaches the tag check
    // unless something earlier stops it.
    const QByteArray good = sealed(Channel::phoneToMac, 7);
    QByteArray badVersion = good;
    badVersion[0] = 0x02;
    QByteArray channelFour = good;
    channelFour[1] = 0x04;
    // Byte 9 is the last of the header and the lowest of the counter, so 7 becomes 8.
    QByteArray counterChanged = good;
    counterChanged[9] = char(8); // passes the replay check, fails the tag
    struct Case {
        const char* name;
        QByteArray frame;
        std::optional<FrameError> error;
        std::set<Channel> accepting = {Channel::phoneToMac};
        QString pair = pairID;
    };
    // The smallest frame has 26 bytes, header plus tag, so 25 are malformed even with a valid
    // header. The handshake row accepts that channel and is refused all the same. Byte 12, changed
    // in the replay row, lies in the body, which shows that the counter is judged before the tag.
    const Case cases[] = {
        {"9 bytes", good.first(9), FrameError::malformed},
        {"version 2", badVersion, FrameError::malformed},
        {"channel 4", channelFour, FrameError::malformed},
        {"25 bytes, valid header", good.first(25), FrameError::malformed},
        // The wrong channel is told before a replay or a bad tag.
        {"not accepted", sealed(Channel::macToPhone, 1), FrameError::unexpectedChannel},
        {"stale and not accepted", sealed(Channel::macToPhone, 0), FrameError::unexpectedChannel},
        {"handshake", FrameCodec::handshake(QByteArray(20, 'x')), FrameError::unexpectedChannel,
         {Channel::handshake, Channel::phoneToMac}},
        {"counter 0", sealed(Channel::phoneToMac, 0), FrameError::replayed},
        {"at last seen", sealed(Channel::phoneToMac, 5), FrameError::replayed},
        {"replayed with a bad tag", changedAt(sealed(Channel::phoneToMac, 3), 12), FrameError::replayed},
        {"other pair", sealed(Channel::phoneToMac, 7, "hello", QStringLiteral("pair-2")),
         FrameError::authenticationFailed},
        {"counter changed", counterChanged, FrameError::authenticationFailed},
        {"tag changed", changedAt(good, good.size() - 1), FrameError::authenticationFailed},
        {"body changed", changedAt(good, 10), FrameError::authenticationFailed},
        {"under another key", *FrameCodec::seal("hello", Channel::phoneToMac, 7, testKeys('z'), pairID),
         FrameError::authenticationFailed},
        {"good", good, std::nullopt},
        {"good on push, other channels stale", sealed(Channel::push, 1), std::nullopt, {Channel::push}},
    };
    for (const Case& c : cases) {
        // Each case gets its own map, since a success writes to it. Push has no entry, so counter
        // 1 is new there.
        FrameCodec::LastSeen lastSeen {{Channel::phoneToMac, 5}, {Channel::macToPhone, 9}};
        const FrameCodec::LastSeen before = lastSeen;
        const auto result = FrameCodec::open(c.frame, testKeys(), c.pair, c.accepting, lastSeen);
        EXPECT_EQ(errorOf(result), c.error) << c.name;
        if (c.error) {
            EXPECT_EQ(lastSeen, before) << c.name;
        } else {
            const auto channel = FrameCodec::peek(c.frame)->first;
            EXPECT_EQ(lastSeen[channel], FrameCodec::peek(c.frame)->second) << c.name;
            EXPECT_EQ(std::get<FrameCodec::Opened>(result).plaintext, "hello") << c.name;
            EXPECT_EQ(std::get<FrameCodec::Opened>(result).channel, channel) << c.name;
        }
    }
}

TEST(FrameCodec, CountersOnlyMoveForward)
{
    // The steps share this map: 1 opens and sets the mark, 5 raises it, and 3 is then stale.
    // Nothing is higher than UINT64_MAX, so after it this channel accepts no more frames.
    FrameCodec::LastSeen lastSeen;
    struct Step {
        quint64 counter;
        std::optional<FrameError> error;
    };
    const Step steps[] = {
        {0, FrameError::replayed}, {1, std::nullopt}, {1, FrameError::replayed},
        {5, std::nullopt}, // gaps are fine
        {3, FrameError::replayed}, // never seen, but older than the newest
        {UINT64_MAX, std::nullopt}, {UINT64_MAX, FrameError::replayed},
    };
    for (const Step& step : steps)
        EXPECT_EQ(errorOf(openFrame(sealed(Channel::phoneToMac, step.counter), lastSeen)), step.error) << step.counter;

    // Per channel: a high count on one does not stop another.
    EXPECT_EQ(errorOf(openFrame(sealed(Channel::push, 1), lastSeen, {Channel::push})), std::nullopt);

    // A forged frame does not use up its counter: the genuine one still opens.
    FrameCodec::LastSeen fresh;
    const QByteArray genuine = sealed(Channel::phoneToMac, 1);
    // The frame has 31 bytes, so the changed byte, 28, lies in the tag.
    EXPECT_EQ(errorOf(openFrame(changedAt(genuine, genuine.size() - 3), fresh)), FrameError::authenticationFailed);
    EXPECT_EQ(errorOf(openFrame(genuine, fresh)), std::nullopt);

    // The smallest frame: no plaintext, just the tag.
    FrameCodec::LastSeen empty;
    const auto opened = openFrame(sealed(Channel::phoneToMac, 1, ""), empty);
    ASSERT_EQ(errorOf(opened), std::nullopt);
    EXPECT_TRUE(std::get<FrameCodec::Opened>(opened).plaintext.isEmpty());
}

TEST(FrameCodec, FramesAreReadFromTheirFirstByte)
{
    const QByteArray frame = sealed(Channel::phoneToMac, 2);
    // The six bytes in front start with 01 01 like a real header, so a codec reading from the
    // start of the buffer would not fail at once on the version.
    const QByteArray buffer = QByteArray("\x01\x01junk") + frame + QByteArray("trailing");
    const QByteArrayView slice = QByteArrayView(buffer).sliced(6, frame.size());
    FrameCodec::LastSeen lastSeen;
    EXPECT_EQ(errorOf(openFrame(slice, lastSeen)), std::nullopt);
    EXPECT_EQ(FrameCodec::peek(slice), std::pair(Channel::phoneToMac, quint64(2)));

    const QByteArray handshake = FrameCodec::handshake("{}");
    // With two bytes in front, 'x' stands where the version belongs and the frame is refused; the
    // slice below starts at the real header.
    EXPECT_EQ(FrameCodec::openHandshake(QByteArray("xx") + handshake).value_or("none"), "none");
    EXPECT_EQ(FrameCodec::openHandshake(QByteArrayView(QByteArray("xx") + handshake).sliced(2)), "{}");
}

TEST(FrameCodec, HandshakeFramesCarryPlainPayloads)
{
    QByteArray counted = FrameCodec::header(Channel::handshake, 7) + "payload";
    struct Case {
        QByteArray frame;
        std::optional<QByteArray> payload;
    };
    // A bare 10-byte header carries an empty payload, which is not the same as a refusal. Counter
    // 7 is accepted because handshake frames have no replay check, and the sealed frame is refused
    // for its channel.
    const Case cases[] = {
        {FrameCodec::handshake("{\"type\":\"ack\"}"), "{\"type\":\"ack\"}"},
        {FrameCodec::header(Channel::handshake, 0), QByteArray()},
        {counted, "payload"},
        {sealed(Channel::macToPhone, 1), std::nullopt},
        {FrameCodec::header(Channel::handshake, 0).first(9), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameCodec::openHandshake(c.frame), c.payload) << c.frame.toHex().constData();
    EXPECT_EQ(FrameCodec::handshake("x").first(10).toHex(), "01030000000000000000");
}
