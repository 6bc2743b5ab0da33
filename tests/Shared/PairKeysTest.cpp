/*
 * Checks that two ends holding different private keys derive equal PairKeys, that those keys give
 * the expected tags and frames, and that the pairing text survives a standard URL parser. One test
 * replays a stored JSON vector through derivation, tagging, sealing and opening. The next two use
 * fresh random pairs to show which changes alter the keys and which tags are refused. The last
 * builds a PairingQR text, takes it apart by hand, then hands it to a Python process and compares
 * the decoded values with the originals.
 */
#include "Shared/FrameCodec.h"
#include "Shared/PairKeys.h"
#include "Shared/PairingQR.h"
#include "Support/TestPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// A value that is missing or not a string turns into an empty array, so a gap in the vector shows
// up as a failed comparison or a refused key rather than here.
QByteArray hex(const QJsonValue& value) { return QByteArray::fromHex(value.toString().toLatin1()); }

// A file that cannot be opened fails the EXPECT but does not stop the caller, which then gets an
// empty object.
QJsonObject goldenVector()
{
    QFile file(test::sourceDir() + QStringLiteral("/tests/Shared/golden/pairing-vector.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Each Pair draws new keys and a new 32-byte secret, so two Pairs share nothing but the pairID
// "pair-1".
struct Pair {
    Crypto::X25519PrivateKey mac = *Crypto::X25519PrivateKey::generate();
    Crypto::X25519PrivateKey phone = *Crypto::X25519PrivateKey::generate();
    QByteArray secret = *Crypto::randomBytes(32);
    QString pairID = QStringLiteral("pair-1");

    // The first two arguments are this end's private key and the peer's public key, and they
    // differ between the ends. The last two are the Mac's and the phone's public keys in that
    // fixed order on both ends; swapping them on one end would give different keys.
    std::optional<PairKeys> onMac() const
    {
        return PairKeys::derive(mac, phone.publicKey(), secret, pairID, mac.publicKey(), phone.publicKey());
    }
    std::optional<PairKeys> onPhone() const
    {
        return PairKeys::derive(phone, mac.publicKey(), secret, pairID, mac.publicKey(), phone.publicKey());
    }
};

} // namespace

// The fixed vector was made once by the test phone with another
// implementation of the same primitives.
TEST(PairKeys, MatchTheVectorOfAnotherImplementation)
{
    const QJsonObject vector = goldenVector();
    const auto mac = Crypto::X25519PrivateKey::fromRaw(hex(vector["macPrivate"]));
    const auto phone = Crypto::X25519PrivateKey::fromRaw(hex(vector["phonePrivate"]));
    ASSERT_TRUE(mac && phone);
    // The public keys are checked first, so a wrong private key is told apart from a wrong
    // derivation further down.
    ASSERT_EQ(mac->publicKey(), hex(vector["macPublic"]));
    ASSERT_EQ(phone->publicKey(), hex(vector["phonePublic"]));
    const QString pairID = vector["pairID"].toString();
    const QByteArray secret = hex(vector["pairingSecret"]);
    const auto onMac = PairKeys::derive(*mac, phone->publicKey(), secret, pairID, mac->publicKey(), phone->publicKey());
    const auto onPhone
        = PairKeys::derive(*phone, mac->publicKey(), secret, pairID, mac->publicKey(), phone->publicKey());
    ASSERT_TRUE(onMac && onPhone);
    // This compares hex text, and toHex() writes lowercase, so rawKeys must be lowercase in the
    // vector. The same goes for the frames below, while values read through hex() may use either
    // case.
    EXPECT_EQ(onMac->raw().view().toByteArray().toHex(), vector["rawKeys"].toString().toLatin1());
    EXPECT_EQ(*onMac, *onPhone);
    EXPECT_EQ(onMac->tag(PairKeys::macLabel), hex(vector["macTag"]));
    EXPECT_EQ(onMac->tag(PairKeys::phoneLabel), hex(vector["phoneTag"]));

    for (const QJsonValue& entry : vector["frames"].toArray()) {
        const QJsonObject frame = entry.toObject();
        const auto channel = FrameChannel(frame["channel"].toInt());
        const quint64 counter = quint64(frame["counter"].toInteger());
        const QByteArray plaintext = frame["plaintext"].toString().toUtf8();
        // Sealing must give the same bytes for the same plaintext, channel, counter, keys and
        // pairID, or no stored frame could be compared.
        EXPECT_EQ(FrameCodec::seal(plaintext, channel, counter, *onMac, pairID)->toHex(),
                  frame["frame"].toString().toLatin1());
        // A new LastSeen for each frame keeps the result of one frame from depending on those
        // opened before it.
        FrameCodec::LastSeen lastSeen;
        const auto opened = FrameCodec::open(hex(frame["frame"]), *onMac, pairID, {channel}, lastSeen);
        ASSERT_TRUE(std::holds_alternative<FrameCodec::Opened>(opened));
        EXPECT_EQ(std::get<FrameCodec::Opened>(opened).plaintext, plaintext);
    }
}

TEST(PairKeys, BothEndsAgreeAndEveryInputCounts)
{
    const Pair pair;
    const auto keys = pair.onMac();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys, pair.onPhone());
    // 128 bytes are four keys of 32 bytes, which the loop below compares one by one.
    EXPECT_EQ(keys->raw().size(), 128u);
    EXPECT_EQ(PairKeys::fromRaw(keys->raw().view()), keys);

    QByteArray otherSecret = pair.secret;
    // Flips the lowest bit of the last of the 32 bytes, the smallest change a secret can have.
    otherSecret[31] = char(otherSecret[31] ^ 1);
    // Each derivation changes one thing against pair.onMac(): the order of the two trailing public
    // keys, one bit of the secret, or the pairID. The private key and the peer key stay the same,
    // so the difference cannot come from them.
    const std::optional<PairKeys> changed[] = {
        PairKeys::derive(pair.mac, pair.phone.publicKey(), pair.secret, pair.pairID, pair.phone.publicKey(),
                         pair.mac.publicKey()),
        PairKeys::derive(pair.mac, pair.phone.publicKey(), otherSecret, pair.pairID, pair.mac.publicKey(),
                         pair.phone.publicKey()),
        PairKeys::derive(pair.mac, pair.phone.publicKey(), pair.secret, QStringLiteral("pair-2"), pair.mac.publicKey(),
                         pair.phone.publicKey()),
    };
    for (const auto& other : changed) {
        ASSERT_TRUE(other);
        // Entirely different: no 32-byte key is shared.
        for (qsizetype at = 0; at < 128; at += 32)
            EXPECT_NE(other->raw().view().sliced(at, 32), keys->raw().view().sliced(at, 32));
    }

    // A peer key that gives no secret, or one of the wrong size, derives nothing.
    EXPECT_FALSE(PairKeys::derive(pair.mac, QByteArray(32, '\0'), pair.secret, pair.pairID, pair.mac.publicKey(),
                                  QByteArray(32, '\0')));
    // One byte short of a 32-byte public key. The trailing public keys are left whole, so the
    // refusal comes from the peer key alone.
    EXPECT_FALSE(PairKeys::derive(pair.mac, pair.phone.publicKey().first(31), pair.secret, pair.pairID,
                                  pair.mac.publicKey(), pair.phone.publicKey()));
    // Empty, one byte short and one byte over: raw keys are taken at exactly 128 bytes.
    for (qsizetype size : {0, 127, 129})
        EXPECT_FALSE(PairKeys::fromRaw(QByteArray(size, 'k'))) << size;
}

TEST(PairKeys, TagsVerifyOnlyWholeAndForTheirLabel)
{
    // Two separate Pairs, so the keys are unrelated although the pairID is the same.
    const auto keys = Pair().onMac();
    const auto others = Pair().onMac();
    ASSERT_TRUE(keys && others);
    const QByteArray phoneTag = keys->tag(PairKeys::phoneLabel);
    EXPECT_EQ(phoneTag.size(), 32);
    EXPECT_NE(phoneTag, keys->tag(PairKeys::macLabel));
    EXPECT_NE(phoneTag, others->tag(PairKeys::phoneLabel));
    EXPECT_TRUE(keys->verify(phoneTag, PairKeys::phoneLabel));
    EXPECT_FALSE(keys->verify(phoneTag, PairKeys::macLabel));
    EXPECT_FALSE(others->verify(phoneTag, PairKeys::phoneLabel));
    // A correct prefix is not enough, and neither is a correct tag with one zero byte after it: 31
    // and 33 bytes both fail.
    EXPECT_FALSE(keys->verify(phoneTag.first(31), PairKeys::phoneLabel));
    EXPECT_FALSE(keys->verify(phoneTag + '\0', PairKeys::phoneLabel));
    EXPECT_FALSE(keys->verify(QByteArray(), PairKeys::phoneLabel));
    // Steps of 37 visit bits 0, 37, 74 and so on up to 222, seven flips at differing places within
    // their bytes. Bit 37, for example, is bit 5 of byte 4.
    for (int bit = 0; bit < 256; bit += 37) {
        QByteArray flipped = phoneTag;
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(keys->verify(flipped, PairKeys::phoneLabel)) << bit;
    }
}

TEST(PairingQR, AnyUrlParserGetsTheFiveValuesBack)
{
    // The texts hold characters that mean something in a URL, so a missing escape changes what
    // comes back. The byte values are chosen likewise: in plain Base64 0xfb repeated gives "+" and
    // "/", and 0xff repeated gives "/".
    PairingQR qr {QStringLiteral("[::1]:8443"), QStringLiteral("pa ir&p=1+2/3?#%"), QStringLiteral("cl\u00e9&aim=="),
                  QByteArray(32, char(0xfb)), Crypto::SecretBytes(QByteArray(32, char(0xff)))};
    const QString text = qr.string();
    EXPECT_TRUE(text.startsWith(QStringLiteral("pomarel-pair:v1?r="))) << qPrintable(text);

    // Takes all that follows the first question mark. An unescaped "&" in the pairID or claim
    // token would make more than five pieces here.
    const QString items = text.section(u'?', 1);
    const QStringList pairs = items.split(u'&');
    ASSERT_EQ(pairs.size(), 5) << qPrintable(text);
    QStringList keys;
    for (const QString& pair : pairs)
        keys << pair.section(u'=', 0, 0);
    EXPECT_EQ(keys, QStringList({"r", "p", "c", "k", "s"}));
    for (const QString& bytes : {pairs[3].section(u'=', 1), pairs[4].section(u'=', 1)}) {
        // 32 bytes take 44 Base64 characters with one "=" of padding, so 43 without it.
        EXPECT_EQ(bytes.size(), 43);
        EXPECT_FALSE(bytes.contains(u'=') || bytes.contains(u'+') || bytes.contains(u'/')) << qPrintable(bytes);
    }

    // The phone's side: a standard parser, here Python's.
    QProcess python;
    // parse_qsl undoes percent escapes and also reads "+" as a space, so a plus sign left bare in
    // the pairID would come back wrong. The text is passed as an argument of its own, with no
    // shell to quote it for.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, json, urllib.parse as u\n"
                                                       "p = u.urlsplit(sys.argv[1])\n"
                                                       "print(json.dumps([p.scheme, p.path, u.parse_qsl(p.query)]))"),
                  text});
    // False when Python could not be started as well as when it takes longer than 30 seconds.
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonArray parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(parsed.size(), 3) << python.readAllStandardError().constData();
    EXPECT_EQ(parsed[0].toString(), "pomarel-pair");
    EXPECT_EQ(parsed[1].toString(), "v1");
    const QJsonArray values = parsed[2].toArray();
    ASSERT_EQ(values.size(), 5);
    EXPECT_EQ(values[0].toArray()[1].toString(), qr.relayHost);
    EXPECT_EQ(values[1].toArray()[1].toString(), qr.pairID);
    EXPECT_EQ(values[2].toArray()[1].toString(), qr.claimToken);
    // Puts back the one padding character that the text leaves out, 43 + 1 = 44.
    EXPECT_EQ(QByteArray::fromBase64(values[3].toArray()[1].toString().toLatin1() + '=', QByteArray::Base64UrlEncoding),
              qr.macPublic);
    EXPECT_EQ(QByteArray::fromBase64(values[4].toArray()[1].toString().toLatin1() + '=', QByteArray::Base64UrlEncoding),
              qr.pairingSecret.view().toByteArray());
}
