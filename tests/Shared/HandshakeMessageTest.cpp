/*
 * Tests how the JSON messages of the handshake, hello and ack, are read and written. Tables of
 * JSON texts go through decode and are compared with a message built in code, or with nothing
 * where the text must be refused. The last test goes the other way and reads back what encoded()
 * wrote.
 */
#include "Shared/Base64Url.h"
#include "Shared/HandshakeMessage.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// Three bytes of 0xfb encode as "+/v7" in plain Base64, so the URL-safe and the plain text of this
// key really differ.
const QByteArray key(32, char(0xfb)); // Base64 of it holds "+" and "/"
const QByteArray tag(32, char(0x3e));

// nameMember is a whole JSON member with its trailing comma, so an empty string leaves the name
// out and a case can give it a wrong type.
QByteArray helloJson(const QString& keyText, const QString& nameMember = QStringLiteral(R"("name":"Pixel",)"))
{
    return QStringLiteral(R"({"type":"hello",%1"phonePub":"%2","tag":"%3"})")
        .arg(nameMember, keyText, Base64Url::encode(tag))
        .toUtf8();
}

} // namespace

TEST(HandshakeMessage, ReadsHellosAndAcks)
{
    const QString urlKey = Base64Url::encode(key);
    const QString plainKey = QString::fromLatin1(key.toBase64());
    const QString seventy = QString(70, u'x');
    // Three emoji held together by two zero-width joiners: one character to a reader, eight UTF-16
    // units in the string.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    struct Case {
        QByteArray json;
        std::optional<HandshakeMessage> expected;
    };
    // Both Base64 alphabets are read, with or without padding, but spaces, stray signs and
    // misplaced padding are refused. A missing or null name becomes "iPhone", while an empty one
    // stays empty. 63 letters and the family make 64 characters but 71 UTF-16 units, so a cut that
    // counted units would split the emoji. The key must have exactly 32 bytes: 31 and 33 are
    // refused. An ack ignores members it does not need, even broken ones, and the type is matched
    // with its case.
    const Case cases[] = {
        {helloJson(urlKey), HandshakeMessage::hello(key, QStringLiteral("Pixel"), tag)},
        {helloJson(plainKey), HandshakeMessage::hello(key, QStringLiteral("Pixel"), tag)},
        {helloJson(urlKey, QString()), HandshakeMessage::hello(key, QStringLiteral("iPhone"), tag)},
        {helloJson(urlKey, QStringLiteral(R"("name":null,)")), HandshakeMessage::hello(key, QStringLiteral("iPhone"), tag)},
        {helloJson(urlKey, QStringLiteral(R"("name":"",)")), HandshakeMessage::hello(key, QString(), tag)},
        {helloJson(urlKey, QStringLiteral(R"("name":"%1",)").arg(seventy)),
         HandshakeMessage::hello(key, QString(64, u'x'), tag)},
        // What would change how the text around the name shows goes before
        // trimming and the cut; emoji sequences stay whole.
        {helloJson(urlKey, QStringLiteral("\"name\":\" \u202Eevil\u2028phone\\u0007\u200B %1 \",").arg(family)),
         HandshakeMessage::hello(key, QStringLiteral("evil phone ") + family, tag)}, // a line end reads as a space
        {helloJson(urlKey, QStringLiteral("\"name\":\"%1%2\",").arg(QString(63, u'y'), family)),
         HandshakeMessage::hello(key, QString(63, u'y') + family, tag)},
        {helloJson(Base64Url::encode(key.first(31))), std::nullopt},
        {helloJson(Base64Url::encode(key + 'x')), std::nullopt},
        {helloJson(urlKey, QStringLiteral(R"("name":7,)")), std::nullopt},
        {R"({"type":"hello","tag":"AAAA"})", std::nullopt},
        {R"({"type":"hello","phonePub":null,"tag":"AAAA"})", std::nullopt},
        {R"({"type":"ack","tag":"PT0-Pz8"})", HandshakeMessage::ack("==>??")},
        {R"({"type":"ack","tag":"AAAA","phonePub":"not base64!","name":"x"})", HandshakeMessage::ack(QByteArray(3, 0))},
        {R"({"type":"ack","tag":"AA AA"})", std::nullopt},
        {R"({"type":"ack","tag":"AA=A"})", std::nullopt},
        {R"({"type":"ack","tag":"A"})", std::nullopt},
        {R"({"type":"ack","tag":"AA*A"})", std::nullopt},
        {R"({"type":"ack"})", std::nullopt},
        {R"({"type":"ack","tag":5})", std::nullopt},
        {R"({"type":"Ack","tag":"AAAA"})", std::nullopt},
        {R"({"type":"HELLO","tag":"AAAA"})", std::nullopt},
        {R"({"type":"bye","tag":"AAAA"})", std::nullopt},
        {R"({"tag":"AAAA"})", std::nullopt},
        {R"(["ack"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandshakeMessage::decode(c.json), c.expected) << c.json.constData();
}

TEST(HandshakeMessage, WritesTheAckWithAnUnpaddedTag)
{
    const QByteArray json = HandshakeMessage::ack(tag).encoded();
    // The expected text is exact: members sorted by key, so "tag" comes before "type", and no
    // spaces.
    EXPECT_EQ(json, QByteArray(R"({"tag":")") + Base64Url::encode(tag).toLatin1() + R"(","type":"ack"})");
    // 32 bytes are 256 bits, which take 43 characters of six bits; padding would make it 44.
    EXPECT_EQ(Base64Url::encode(tag).size(), 43);
    EXPECT_EQ(HandshakeMessage::decode(json), HandshakeMessage::ack(tag));
    const HandshakeMessage hello = HandshakeMessage::hello(key, QStringLiteral("Phone"), tag);
    EXPECT_EQ(HandshakeMessage::decode(hello.encoded()), hello);
}
