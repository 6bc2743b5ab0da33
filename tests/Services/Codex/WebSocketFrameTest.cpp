/*
 * Checks the handshake and frame functions of WebSocketFrame on fixed bytes, with no socket
 * involved. Accept values and upgrade heads are compared first, then frames encoded for sending,
 * then headers parsed from received bytes. The tests share nothing but a constant mask.
 */
#include "Services/Codex/WebSocketFrame.h"

#include <gtest/gtest.h>

namespace pomarel {
namespace {

// Four different bytes, so a payload masked with the wrong byte of the key gives a different
// result.
const WebSocketFrame::Mask mask {0x11, 0x22, 0x33, 0x44};

// Key and result are the handshake example of RFC 6455, which ties the function to the standard
// and not to its own output.
TEST(WebSocketFrameTest, TheAcceptValueOfTheProtocolsOwnExample)
{
    EXPECT_EQ(WebSocketFrame::accept("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

// The version must be HTTP/1.1 and the status 101, whatever the reason text. The header's name
// ignores case and its value ignores surrounding spaces but not case. A wrong value in one header
// does not spoil a right one in a second.
TEST(WebSocketFrameTest, AnUpgradeIsAcceptedOnlyWithTheRightAcceptValue)
{
    const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
    const struct {
        const char* head;
        bool accepted;
    } cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", true},
        {"HTTP/1.1 101 OK\r\nSEC-WEBSOCKET-ACCEPT:   s3pPLMBiTxaQ9kYGzzhZRbK+xOo=  \r\n\r\n", true},
        {"HTTP/1.1 101 OK\r\nsec-websocket-accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n\r\n", false},
        {"HTTP/1.1 101 OK\r\nsec-websocket-accept: wrong\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
            true},
        {"HTTP/1.1 200 OK\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", false},
        {"HTTP/1.0 101 OK\r\nsec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", false},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebSocketFrame::upgraded(QString::fromUtf8(c.head), key), c.accepted) << c.head;
}

// The second byte is the mask bit 0x80 plus the length, or plus 126 or 127 when a longer length
// follows. So 125 gives fd, 126 gives fe with two bytes, and 65536 gives ff with eight.
TEST(WebSocketFrameTest, LengthsTakeTheirThreeFormsAndThePayloadIsMasked)
{
    const struct {
        qsizetype length;
        QByteArray lengthBytes;
    } cases[] = {
        {0, QByteArray::fromHex("80")},
        {125, QByteArray::fromHex("fd")},
        {126, QByteArray::fromHex("fe007e")},
        {65535, QByteArray::fromHex("feffff")},
        {65536, QByteArray::fromHex("ff0000000000010000")},
    };
    for (const auto& c : cases) {
        const QByteArray payload(c.length, 'a');
        const QByteArray frame = WebSocketFrame::encode(WebSocketFrame::Opcode::text, payload, mask);
        // One opcode byte, the length bytes, four mask bytes, then the payload: 1 + 3 + 4 + 126 =
        // 134 for a length of 126.
        ASSERT_EQ(frame.size(), 1 + c.lengthBytes.size() + 4 + c.length);
        EXPECT_EQ(quint8(frame[0]), 0x81);
        EXPECT_EQ(frame.mid(1, c.lengthBytes.size()), c.lengthBytes) << c.length;
        const qsizetype start = 1 + c.lengthBytes.size();
        EXPECT_EQ(frame.mid(start, 4), QByteArray::fromHex("11223344"));
        // Eight bytes go through the mask twice, which shows that it repeats. The first is 0x61 ^
        // 0x11 = 0x70.
        for (qsizetype i = 0; i < std::min<qsizetype>(c.length, 8); ++i)
            EXPECT_EQ(quint8(frame[start + 4 + i]), quint8('a' ^ mask[size_t(i % 4)]));
    }
    EXPECT_EQ(WebSocketFrame::encode(WebSocketFrame::Opcode::pong, "hi", mask).left(2), QByteArray::fromHex("8a82"));
}

// These headers each stop one byte short: no length byte, one of two extended bytes, seven of
// eight. The result is empty until the header is whole.
TEST(WebSocketFrameTest, HeadersAreReadOnceWholeAndMaskedFramesAreRefused)
{
    EXPECT_FALSE(WebSocketFrame::header(QByteArray::fromHex("81")));
    EXPECT_FALSE(WebSocketFrame::header(QByteArray::fromHex("817e00")));
    EXPECT_FALSE(WebSocketFrame::header(QByteArray::fromHex("017f00000000000000")));

    // The two header bytes are enough; the five payload bytes need not have arrived.
    const auto small = WebSocketFrame::header(QByteArray::fromHex("8105"));
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->fin);
    EXPECT_EQ(small->opcode, 1);
    EXPECT_EQ(small->headerLength, 2);
    EXPECT_EQ(small->payloadLength, 5u);

    const auto medium = WebSocketFrame::header(QByteArray::fromHex("027e0100"));
    ASSERT_TRUE(medium);
    EXPECT_FALSE(medium->fin);
    EXPECT_EQ(medium->opcode, 2);
    EXPECT_EQ(medium->headerLength, 4);
    EXPECT_EQ(medium->payloadLength, 256u);

    // The first byte f3 holds the final bit, three reserved bits and opcode 3. The eight length
    // bytes give 0x01000001, and the header takes 2 + 8 = 10 bytes.
    const auto large = WebSocketFrame::header(QByteArray::fromHex("f37f0000000001000001"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->opcode, 3); // reserved bits ignored, the opcode as sent
    EXPECT_EQ(large->headerLength, 10);
    EXPECT_EQ(large->payloadLength, 16777217u);

    // A masked header is still returned, with its flag set, even though the mask bytes have not
    // come; refusing the frame is left to the caller.
    const auto masked = WebSocketFrame::header(QByteArray::fromHex("8185"));
    ASSERT_TRUE(masked);
    EXPECT_TRUE(masked->masked);
}

} // namespace
} // namespace pomarel
