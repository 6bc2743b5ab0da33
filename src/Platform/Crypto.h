#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <memory>
#include <optional>

// The program's one door to the system's cryptography (OpenSSL's libcrypto):
// nothing else in the program calls it. Everything here is a pure function of
// its inputs, safe on any thread.
//
// Private keys, shared secrets and derived keys travel as SecretBytes, whose
// memory is wiped when they are dropped. Nothing here logs or prints a byte.
namespace pomarel::Crypto {

// Bytes that must not outlive their use: a private key, an agreed secret, a
// derived key. Copies are deep and every copy wipes its own memory when it
// is dropped or assigned over. Deliberately not a QByteArray, whose shared
// copies would escape the wipe.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(QByteArrayView bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }
    QByteArrayView view() const { return {m_data.get(), static_cast<qsizetype>(m_size)}; }
    // The bytes from `offset`, `length` of them (clamped to what there is).
    SecretBytes mid(std::size_t offset, std::size_t length) const;
    // Constant-time comparison of the whole contents.
    bool operator==(const SecretBytes& other) const;

private:
    void wipe();
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_size = 0;
};

// Sets OpenSSL up for this process, once, without its clean-up at exit
// (which races with threads still ending). Whatever sets OpenSSL up first
// decides that for the whole process, and Qt's TLS backend asks for the
// clean-up: every object that may open a TLS connection calls this before
// its first one. False when libcrypto cannot be used.
bool setUpOpenSsl();

// Wipes `bytes` in place (the buffer is detached first, so only this copy's
// memory is touched).
void wipe(QByteArray& bytes);

// `count` bytes from the system's secure random generator; nothing when the
// generator fails (never a partial or predictable result).
std::optional<QByteArray> randomBytes(qsizetype count);
std::optional<SecretBytes> randomSecret(std::size_t count);

// Whole-value comparison in time independent of where the bytes differ.
// Different lengths are unequal.
bool equalInConstantTime(QByteArrayView a, QByteArrayView b);

enum class Digest { sha1, sha256 };

// An incremental digest, for inputs read in pieces.
class Hasher {
public:
    explicit Hasher(Digest digest);
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher();
    void add(QByteArrayView bytes);
    // The digest of everything added (20 bytes for SHA-1, 32 for SHA-256);
    // empty if the platform failed, never a wrong digest. The hasher is spent
    // afterwards.
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

QByteArray sha1(QByteArrayView bytes);
QByteArray sha256(QByteArrayView bytes);

// HMAC-SHA256 of `message` under `key`: 32 bytes (empty if the platform
// failed).
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);

// HKDF with SHA-256, extract then expand: `length` bytes (at most 8160).
// Nothing when the platform refuses.
std::optional<SecretBytes> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                      std::size_t length);

// An X25519 private key. Its public key is computed once, when it is made.
class X25519PrivateKey {
public:
    static constexpr std::size_t keySize = 32;

    // A fresh key from the secure random generator; nothing when that fails.
    static std::optional<X25519PrivateKey> generate();
    // The key of 32 raw bytes; nothing for another length.
    static std::optional<X25519PrivateKey> fromRaw(QByteArrayView raw);

    const SecretBytes& raw() const { return m_raw; }
    // The 32 raw bytes of the public key.
    const QByteArray& publicKey() const { return m_public; }
    // The shared secret with `peerPublic` (32 raw bytes). Nothing for a key
    // of another length, or one that yields the all-zero secret (a point of
    // small order, which would make the secret known to anyone).
    std::optional<SecretBytes> agree(QByteArrayView peerPublic) const;

private:
    X25519PrivateKey(SecretBytes raw, QByteArray publicKey);
    SecretBytes m_raw;
    QByteArray m_public;
};

// ChaCha20-Poly1305 as the AEAD construction: 32-byte key, 12-byte nonce,
// 16-byte tag after the ciphertext.
namespace ChaChaPoly {
constexpr qsizetype keySize = 32;
constexpr qsizetype nonceSize = 12;
constexpr qsizetype tagSize = 16;

// prefix ‖ ciphertext ‖ tag (the prefix, a header say, copied as it is, so
// the result needs no second copy); nothing for a key or nonce of the wrong
// size.
std::optional<QByteArray> seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView additionalData,
                               QByteArrayView plaintext, QByteArrayView prefix = {});
// The plaintext of `sealed` (ciphertext ‖ tag), handed out only once the tag
// has verified; nothing otherwise, and the decrypted bytes are wiped.
std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView additionalData,
                               QByteArrayView sealed);
} // namespace ChaChaPoly

} // namespace pomarel::Crypto
