/*
 * Holds the cryptographic functions to published test vectors and to the inputs they must refuse.
 * Functions that can fail return something that tests false on refusal, so the tests usually
 * assert that there is a value before they compare it. Vectors are written as hex and mostly
 * compared as hex, which keeps a mismatch readable.
 */
#include "Platform/Crypto.h"

#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::Crypto;

namespace {

// fromHex() skips characters that are not hex digits, so a mistyped vector turns into other bytes
// instead of an error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

} // namespace

TEST(Crypto, X25519AgreesWithTheRfcVectorBothWays)
{
    const auto alice = X25519PrivateKey::fromRaw(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    const auto bob = X25519PrivateKey::fromRaw(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(alice->publicKey().toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(bob->publicKey().toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must reach the
    // vector's secret.
    const auto fromAlice = alice->agree(bob->publicKey());
    const auto fromBob = bob->agree(alice->publicKey());
    ASSERT_TRUE(fromAlice && fromBob);
    EXPECT_EQ(fromAlice->view().toByteArray(), shared);
    EXPECT_EQ(fromBob->view().toByteArray(), shared);
}

TEST(Crypto, X25519RefusesKeysThatGiveNoSecret)
{
    const auto own = X25519PrivateKey::generate();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->publicKey().size(), 32);
    EXPECT_EQ(own->raw().size(), 32u);
    const QByteArray zero(32, '\0');
    QByteArray one(32, '\0');
    one[0] = 1; // a point of small order: the secret would be all zeros too
    // Zero and one are points of small order: whatever the private key, the secret would be 32
    // zero bytes and so known to everybody. The other three peers have a wrong length: 31, 33 and
    // 0 bytes.
    for (const QByteArray& peer : {zero, one, QByteArray(31, 'a'), QByteArray(33, 'a'), QByteArray()})
        EXPECT_FALSE(own->agree(peer)) << peer.toHex().constData();
    // A private key of the wrong length is refused as well, not padded to 32 bytes.
    EXPECT_FALSE(X25519PrivateKey::fromRaw(QByteArray(31, 'a')));
    // Two fresh keys differ, and both ends reach the same secret.
    const auto other = X25519PrivateKey::generate();
    ASSERT_TRUE(other);
    EXPECT_NE(own->publicKey(), other->publicKey());
    EXPECT_EQ(*own->agree(other->publicKey()), *other->agree(own->publicKey()));
}

TEST(Crypto, HkdfAndHmacMatchTheRfcVectors)
{
    // The order is key material, salt, info, length. Salt and info are both plain bytes, so
    // exchanging them would still compile; the vector catches it. 42 bytes need two SHA-256 blocks
    // of 32, which also covers the chaining of blocks and the cut in the second.
    const auto okm = hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(okm->view().toByteArray().toHex(),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // HKDF numbers its blocks with a single byte, so SHA-256 yields at most 255 * 32 = 8160 bytes.
    // A length of 8161 is refused, and so is 0.
    EXPECT_FALSE(hkdfSha256("k", "s", "i", 0));
    EXPECT_FALSE(hkdfSha256("k", "s", "i", 255 * 32 + 1));

    // The key comes first, then the message; exchanged, they would give another code.
    EXPECT_EQ(hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, DigestsWholeAndInPieces)
{
    struct Case {
        Digest digest;
        QByteArray input;
        const char* expected;
    };
    const QByteArray million(1000000, 'a');
    const Case cases[] = {
        {Digest::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Digest::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Digest::sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Digest::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Digest::sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        const QByteArray whole = c.digest == Digest::sha1 ? sha1(c.input) : sha256(c.input);
        EXPECT_EQ(whole.toHex(), c.expected);
        Hasher hasher(c.digest);
        // 4099 is no multiple of the 64-byte block of SHA-1 and SHA-256, so pieces end inside a
        // block and the hasher must carry the rest over. The million bytes make 243 full pieces
        // and one of 3943. The empty input never enters the loop and must still give the digest of
        // nothing.
        for (qsizetype at = 0; at < c.input.size(); at += 4099)
            hasher.add(QByteArrayView(c.input).sliced(at, std::min<qsizetype>(4099, c.input.size() - at)));
        EXPECT_EQ(hasher.result().toHex(), c.expected);
    }
}

TEST(Crypto, ChaChaPolyMatchesTheRfcVectorAndRefusesAnyChange)
{
    const QByteArray key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = hex("070000004041424344454647");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                 "the future, sunscreen would be it.";
    const QByteArray expected =
        hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
            "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9d"
            "e576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
    // The result is the ciphertext with the 16-byte tag behind it: 114 bytes of text become 130.
    // The nonce is not part of it, so whoever opens the message has to know it from elsewhere.
    const auto sealed = ChaChaPoly::seal(key, nonce, aad, plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->toHex(), expected.toHex());
    EXPECT_EQ(ChaChaPoly::open(key, nonce, aad, expected), plaintext);

    // Every single change refuses: a bit of ciphertext or tag, the additional
    // data, the nonce, the key, a shortened tag.
    for (qsizetype at : {qsizetype(0), expected.size() - 17, expected.size() - 16, expected.size() - 1}) {
        // Of the 130 bytes, the positions 0 and 113 are the first and last of the ciphertext, 114
        // and 129 the first and last of the tag. A fresh copy per round keeps it to one flipped
        // bit.
        QByteArray changed = expected;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(ChaChaPoly::open(key, nonce, aad, changed)) << at;
    }
    // The new bytes must differ from the old ones or nothing is tested: the additional data began
    // with 0x50, byte 3 of the nonce was 0, and the last byte of the key was 0x9f.
    QByteArray otherAad = aad;
    otherAad[0] = 'x';
    QByteArray otherNonce = nonce;
    otherNonce[3] = 1;
    QByteArray otherKey = key;
    otherKey[31] = 0;
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, otherAad, expected));
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, QByteArray(), expected));
    EXPECT_FALSE(ChaChaPoly::open(key, otherNonce, aad, expected));
    EXPECT_FALSE(ChaChaPoly::open(otherKey, nonce, aad, expected));
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, aad, expected.first(expected.size() - 1)));
    // 15 bytes cannot even hold a tag, so this input is refused for its length alone.
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, aad, expected.first(15)));

    // Wrong sizes of key and nonce are refused, not padded.
    EXPECT_FALSE(ChaChaPoly::seal(key.first(31), nonce, aad, plaintext));
    EXPECT_FALSE(ChaChaPoly::seal(key, nonce.first(11), aad, plaintext));

    // Nothing in, only a tag out, and it opens to nothing.
    const auto empty = ChaChaPoly::seal(key, nonce, QByteArray(), QByteArray());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 16);
    // An empty message opens to a value that is present but empty. Callers must therefore test for
    // the value, not for emptiness, to notice a refusal.
    const auto opened = ChaChaPoly::open(key, nonce, QByteArray(), *empty);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isEmpty());
}

TEST(Crypto, RandomAndComparisons)
{
    const auto a = randomBytes(32);
    const auto b = randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32);
    // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so a match here means a
    // broken source.
    EXPECT_NE(*a, *b);
    // Zero bytes are a valid request with an empty result; a negative count is refused.
    EXPECT_EQ(randomBytes(0), QByteArray());
    EXPECT_FALSE(randomBytes(-1));
    EXPECT_EQ(randomSecret(16)->size(), 16u);

    EXPECT_TRUE(equalInConstantTime("abc", "abc"));
    // A null array counts as equal to an empty one.
    EXPECT_TRUE(equalInConstantTime("", QByteArray()));
    EXPECT_FALSE(equalInConstantTime("abc", "abd"));
    EXPECT_FALSE(equalInConstantTime("abc", "ab"));

    const SecretBytes secret(QByteArrayView("0123456789"));
    // mid() cuts its range to what is there: of ten bytes, five from position 8 leave two, and a
    // range that starts at the end is empty.
    EXPECT_EQ(secret.mid(2, 3).view(), "234");
    EXPECT_EQ(secret.mid(8, 5).view(), "89");
    EXPECT_TRUE(secret.mid(10, 1).isEmpty());
    SecretBytes copy = secret;
    EXPECT_EQ(copy, secret);
    SecretBytes moved = std::move(copy);
    EXPECT_EQ(moved, secret);
    EXPECT_TRUE(copy.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
}
