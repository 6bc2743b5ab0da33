/*
 * Wraps OpenSSL 3 for random bytes, digests, HMAC, HKDF, X25519 key agreement and
 * ChaCha20-Poly1305 sealing. The wrappers reach the library through a table of function pointers,
 * filled once on first use; openSsl() ends the program when the table could not be set up, while
 * setUpOpenSsl() only reports it. Secret values are held in SecretBytes, which overwrites its
 * memory before freeing it. A failed operation yields nullopt, or an empty array from the digests
 * and HMAC, and never partial output.
 */
#include "Platform/Crypto.h"

#include "Platform/SharedLibrary.h"

#include <QLoggingCategory>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string.h>

Q_LOGGING_CATEGORY(lcCrypto, "pomarel.crypto")

namespace pomarel::Crypto {

namespace {

// The functions of libcrypto this file calls. The library is loaded when
// they are first needed, not by the dynamic loader at start: it is one of
// the largest the program uses and nothing before the tray icon needs it.
#define POMAREL_CRYPTO_FUNCTIONS(X) \
    X(CRYPTO_memcmp) \
    X(EVP_CIPHER_CTX_ctrl) \
    X(EVP_CIPHER_CTX_free) \
    X(EVP_CIPHER_CTX_new) \
    X(EVP_CIPHER_fetch) \
    X(EVP_CipherInit_ex2) \
    X(EVP_CipherUpdate) \
    X(EVP_DecryptFinal_ex) \
    X(EVP_DecryptUpdate) \
    X(EVP_DigestFinal_ex) \
    X(EVP_DigestInit_ex2) \
    X(EVP_DigestUpdate) \
    X(EVP_EncryptFinal_ex) \
    X(EVP_EncryptUpdate) \
    X(EVP_KDF_CTX_free) \
    X(EVP_KDF_CTX_new) \
    X(EVP_KDF_derive) \
    X(EVP_KDF_fetch) \
    X(EVP_KDF_free) \
    X(EVP_MD_CTX_free) \
    X(EVP_MD_CTX_new) \
    X(EVP_MD_fetch) \
    X(EVP_PKEY_CTX_free) \
    X(EVP_PKEY_CTX_new_from_pkey) \
    X(EVP_PKEY_derive) \
    X(EVP_PKEY_derive_init) \
    X(EVP_PKEY_derive_set_peer) \
    X(EVP_PKEY_free) \
    X(EVP_PKEY_get_raw_public_key) \
    X(EVP_PKEY_new_raw_private_key) \
    X(EVP_PKEY_new_raw_public_key) \
    X(EVP_Q_mac) \
    X(OSSL_PARAM_construct_end) \
    X(OSSL_PARAM_construct_octet_string) \
    X(OSSL_PARAM_construct_utf8_string) \
    X(RAND_bytes) \
    X(RAND_priv_bytes)

// One pointer for each name in the list above, under the function's own name, so a call reads
// openSsl().RAND_bytes(...). The decltype takes the signature from OpenSSL's header without
// referring to the symbol itself. A newly needed function only has to be added to the list: the
// members here and the lookups in load() both expand from it.
struct OpenSsl {
#define POMAREL_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    POMAREL_CRYPTO_FUNCTIONS(POMAREL_CRYPTO_POINTER)
#undef POMAREL_CRYPTO_POINTER
    bool available = false;
};

OpenSsl load()
{
    // Loaded once, for the life of the process: its state lives in threads
    // that outlive any point at which it could be unloaded.
    static SharedLibrary library("libcrypto.so.3");
    OpenSsl functions;
#define POMAREL_CRYPTO_RESOLVE(name) functions.name = library.function<decltype(::name)>(#name);
    POMAREL_CRYPTO_FUNCTIONS(POMAREL_CRYPTO_RESOLVE)
#undef POMAREL_CRYPTO_RESOLVE
    const auto setUp = library.function<decltype(::OPENSSL_init_crypto)>("OPENSSL_init_crypto");
    // Set up as its first call, and without its own clean-up at exit. That
    // clean-up would race with the threads that used it and are still
    // ending: Qt's pool threads are never joined (waiting for one returns
    // before its thread-local clean-up, where OpenSSL frees that thread's
    // state, has run), so their state would be freed after OpenSSL's globals
    // are gone, or not at all. The end of the process frees everything.
    functions.available = library.available() && setUp
        && setUp(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    if (!functions.available)
        qCWarning(lcCrypto).noquote() << "no cryptography:" << (library.error().isEmpty()
                ? QStringLiteral("libcrypto could not be set up") : library.error());
    return functions;
}

const OpenSsl& loaded()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // load() runs a single time and its outcome, good or bad, stands for the whole run.
    static const OpenSsl functions = load();
    return functions;
}

// The library's functions; each is present (a missing library stops the
// program with a plain message rather than failing some of its checks
// silently).
const OpenSsl& openSsl()
{
    const OpenSsl& functions = loaded();
    if (!functions.available)
        qFatal("Pomarel cannot run without libcrypto (OpenSSL 3): install it (Debian: libssl3)");
    return functions;
}

const unsigned char* bytes(QByteArrayView view)
{
    // OpenSSL wants a valid pointer even for zero bytes.
    static const unsigned char none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const unsigned char*>(view.data());
}

// OpenSSL's cipher and random calls count in int. The 64 bytes held back mean that a size accepted
// here can still grow by an authentication tag without passing INT_MAX; negative sizes are refused
// too.
bool fitsInt(qsizetype size) { return size >= 0 && size <= INT_MAX - 64; }

// The deleters also go through the loaded table. unique_ptr skips them for a null pointer, so a
// failed allocation never reaches OpenSSL's free functions.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { openSsl().EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { openSsl().EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { openSsl().EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { openSsl().EVP_MD_CTX_free(ctx); }
};

// Fetched once: a fetch per call costs more than sealing a small frame.
const EVP_CIPHER* chachaPoly()
{
    // Kept for the life of the process and never freed. A failed fetch is remembered as null,
    // which start() tests for on each use.
    static EVP_CIPHER* const cipher = openSsl().EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

const EVP_MD* digestOf(Digest digest)
{
    // The first call fetches both digests, whichever one was asked for. A null from a failed fetch
    // makes the initialisation in Hasher fail, and its result() is then empty.
    static EVP_MD* const sha1 = openSsl().EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = openSsl().EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest == Digest::sha1 ? sha1 : sha256;
}

int digestSize(Digest digest) { return digest == Digest::sha1 ? 20 : 32; }

} // namespace

// --- SecretBytes -----------------------------------------------------------

SecretBytes::SecretBytes(std::size_t size)
    : m_data(size ? std::make_unique<unsigned char[]>(size) : nullptr)
    , m_size(size)
{
}

SecretBytes::SecretBytes(QByteArrayView bytes)
    : SecretBytes(static_cast<std::size_t>(bytes.size()))
{
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (m_size)
        std::memcpy(m_data.get(), bytes.data(), m_size);
}

SecretBytes::SecretBytes(const SecretBytes& other)
    : SecretBytes(other.view())
{
}

// The source is left with size 0 as well as no data, so its view and its destructor stay
// consistent after the move.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other)
{
    if (this != &other) {
        // The copy is made before anything is given up: if its allocation throws, the old value is
        // still intact. The move that follows wipes the old bytes.
        SecretBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        // Must come before the new pointer is taken, since unique_ptr would free the old buffer
        // with the secret still in it.
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe()
{
    // explicit_bzero is used because a plain memset just before a free may be dropped by the
    // optimiser. It needs m_size, so the size is reset last.
    if (m_data)
        explicit_bzero(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

SecretBytes SecretBytes::mid(std::size_t offset, std::size_t length) const
{
    // Also keeps the unsigned m_size - offset below from wrapping. The length is cut to what is
    // there: from 32 bytes, mid(24, 16) gives the last 8.
    if (offset >= m_size)
        return {};
    return SecretBytes(view().sliced(static_cast<qsizetype>(offset),
                                     static_cast<qsizetype>(std::min(length, m_size - offset))));
}

bool SecretBytes::operator==(const SecretBytes& other) const { return equalInConstantTime(view(), other.view()); }

// Loads the library on the first call if nothing has yet. It asks loaded() rather than openSsl(),
// so a missing library gives false here instead of ending the program.
bool setUpOpenSsl()
{
    return loaded().available;
}

void wipe(QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // The non-const data() detaches an array that shares its bytes, and only the new copy would
    // then be overwritten: call this on the sole holder of the bytes.
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// --- Random ----------------------------------------------------------------

std::optional<QByteArray> randomBytes(qsizetype count)
{
    // Negative and oversized counts are refused; a count of 0 succeeds with an empty array, which
    // callers can tell apart from nullopt.
    if (!fitsInt(count))
        return std::nullopt;
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && openSsl().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return out;
}

std::optional<SecretBytes> randomSecret(std::size_t count)
{
    if (count > static_cast<std::size_t>(INT_MAX - 64))
        return std::nullopt;
    SecretBytes out(count);
    // RAND_priv_bytes draws from a generator kept apart from the one behind RAND_bytes, so output
    // shown in public and private keys do not come from the same stream.
    if (count > 0 && openSsl().RAND_priv_bytes(out.data(), static_cast<int>(count)) != 1)
        return std::nullopt;
    return out;
}

bool equalInConstantTime(QByteArrayView a, QByteArrayView b)
{
    // Only the contents are compared in constant time; a difference in length shows at once, so
    // lengths must not be secret.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || openSsl().CRYPTO_memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

// --- Digests and MACs ------------------------------------------------------

struct Hasher::State {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
    Digest digest;
    // Once false it stays false: later add() calls do nothing and result() returns an empty array,
    // so callers need to check only at the end.
    bool ok = false;
};

Hasher::Hasher(Digest digest)
    : m_state(std::make_unique<State>())
{
    m_state->digest = digest;
    m_state->ctx.reset(openSsl().EVP_MD_CTX_new());
    m_state->ok = m_state->ctx && openSsl().EVP_DigestInit_ex2(m_state->ctx.get(), digestOf(digest), nullptr) == 1;
}

Hasher::~Hasher() = default;

void Hasher::add(QByteArrayView bytes)
{
    // Fed in int-sized pieces, as the platform's interface counts in int.
    while (m_state->ok && !bytes.isEmpty()) {
        // At most 1 GiB a round: 2.5 GiB goes in as 1, 1 and 0.5 GiB, with the same digest as a
        // single call would give.
        const qsizetype piece = std::min<qsizetype>(bytes.size(), 1 << 30);
        m_state->ok = openSsl().EVP_DigestUpdate(m_state->ctx.get(), bytes.data(), static_cast<std::size_t>(piece)) == 1;
        bytes = bytes.sliced(piece);
    }
}

QByteArray Hasher::result()
{
    QByteArray out(digestSize(m_state->digest), Qt::Uninitialized);
    unsigned int length = 0;
    const bool ok = m_state->ok
        && openSsl().EVP_DigestFinal_ex(m_state->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) == 1
        && static_cast<qsizetype>(length) == out.size();
    // Finishing uses up the context, so a hasher gives its digest once; a second result() returns
    // an empty array.
    m_state->ok = false;
    // A digest the platform could not compute never passes for one.
    if (!ok)
        return {};
    return out;
}

QByteArray sha1(QByteArrayView bytes)
{
    Hasher hasher(Digest::sha1);
    hasher.add(bytes);
    return hasher.result();
}

QByteArray sha256(QByteArrayView bytes)
{
    Hasher hasher(Digest::sha256);
    hasher.add(bytes);
    return hasher.result();
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message)
{
    QByteArray out(32, Qt::Uninitialized);
    std::size_t length = 0;
    const unsigned char* result = openSsl().EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytes(key),
                                            static_cast<std::size_t>(key.size()), bytes(message),
                                            static_cast<std::size_t>(message.size()),
                                            reinterpret_cast<unsigned char*>(out.data()), 32, &length);
    // Callers must take an empty array as failure before comparing, as a real MAC here is always
    // 32 bytes.
    if (!result || length != 32)
        return {};
    return out;
}

std::optional<SecretBytes> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                      std::size_t length)
{
    // HKDF numbers its output blocks with one byte starting at 1, so SHA-256 can give at most 255
    // blocks of 32 bytes, 8160 in all.
    if (length == 0 || length > 255 * 32)
        return std::nullopt;
    EVP_KDF* kdf = openSsl().EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return std::nullopt;
    EVP_KDF_CTX* ctx = openSsl().EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the KDF, so this one can go now, before any of the
    // returns below.
    openSsl().EVP_KDF_free(kdf);
    if (!ctx)
        return std::nullopt;
    // A writable array because the constructor takes a char*; the length 0 passed with it tells
    // OpenSSL to measure the string itself.
    char digest[] = "SHA256";
    // The parameters point at the caller's bytes; OpenSSL copies them in.
    OSSL_PARAM params[] = {
        openSsl().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        openSsl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytes(inputKey)),
                                          static_cast<std::size_t>(inputKey.size())),
        openSsl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytes(salt)),
                                          static_cast<std::size_t>(salt.size())),
        openSsl().OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytes(info)),
                                          static_cast<std::size_t>(info.size())),
        openSsl().OSSL_PARAM_construct_end(),
    };
    SecretBytes out(length);
    const bool ok = openSsl().EVP_KDF_derive(ctx, out.data(), length, params) == 1;
    openSsl().EVP_KDF_CTX_free(ctx); // wipes its copies
    if (!ok)
        return std::nullopt;
    return out;
}

// --- X25519 ----------------------------------------------------------------

X25519PrivateKey::X25519PrivateKey(SecretBytes raw, QByteArray publicKey)
    : m_raw(std::move(raw))
    , m_public(std::move(publicKey))
{
}

std::optional<X25519PrivateKey> X25519PrivateKey::generate()
{
    std::optional<SecretBytes> raw = randomSecret(keySize);
    if (!raw)
        return std::nullopt;
    // The public half is derived in fromRaw(), so generated and stored keys are built the same
    // way. The temporary raw copy is wiped when it goes out of scope.
    return fromRaw(raw->view());
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(QByteArrayView raw)
{
    if (raw.size() != static_cast<qsizetype>(keySize))
        return std::nullopt;
    // OpenSSL computes the public key from the raw private one while building this object, which
    // is needed only to read that public key out; the raw bytes are what is kept.
    Pkey key(openSsl().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(raw), keySize));
    if (!key)
        return std::nullopt;
    QByteArray publicKey(keySize, Qt::Uninitialized);
    std::size_t length = keySize;
    if (openSsl().EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &length) != 1
        || length != keySize)
        return std::nullopt;
    return X25519PrivateKey(SecretBytes(raw), std::move(publicKey));
}

std::optional<SecretBytes> X25519PrivateKey::agree(QByteArrayView peerPublic) const
{
    // The check on m_raw also catches a key that has been moved from, whose secret has size 0;
    // OpenSSL would otherwise read keySize bytes through a null pointer.
    if (peerPublic.size() != static_cast<qsizetype>(keySize) || m_raw.size() != keySize)
        return std::nullopt;
    Pkey own(openSsl().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, m_raw.data(), keySize));
    Pkey peer(openSsl().EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), keySize));
    if (!own || !peer)
        return std::nullopt;
    PkeyCtx ctx(openSsl().EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || openSsl().EVP_PKEY_derive_init(ctx.get()) != 1 || openSsl().EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::nullopt;
    SecretBytes secret(keySize);
    // Passed in as the room available and set by the call to the bytes written.
    std::size_t length = keySize;
    if (openSsl().EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != keySize)
        return std::nullopt;
    // A peer key of low order yields all zeros whatever the private key is, so such a result is no
    // shared secret and is refused. The comparison takes the same time for every value.
    static const unsigned char zeros[keySize] = {};
    if (openSsl().CRYPTO_memcmp(secret.data(), zeros, keySize) == 0)
        return std::nullopt;
    return secret;
}

// --- ChaCha20-Poly1305 -----------------------------------------------------

namespace ChaChaPoly {

namespace {

CipherCtx start(bool encrypt, QByteArrayView key, QByteArrayView nonce, QByteArrayView additionalData)
{
    // OpenSSL takes the key and nonce as bare pointers and reads as many bytes as the cipher
    // needs, so their sizes have to be checked here.
    if (key.size() != keySize || nonce.size() != nonceSize || !fitsInt(additionalData.size()) || !chachaPoly())
        return nullptr;
    CipherCtx ctx(openSsl().EVP_CIPHER_CTX_new());
    if (!ctx || openSsl().EVP_CipherInit_ex2(ctx.get(), chachaPoly(), bytes(key), bytes(nonce), encrypt ? 1 : 0, nullptr) != 1)
        return nullptr;
    int length = 0;
    // A null output marks the input as additional data: authenticated but not encrypted. It must
    // go in before any text, and open() must be given the same bytes as seal() or the tag will not
    // match.
    if (!additionalData.isEmpty()
        && openSsl().EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes(additionalData),
                            static_cast<int>(additionalData.size()))
            != 1)
        return nullptr;
    return ctx;
}

} // namespace

// Returns prefix, ciphertext and tag in one buffer. The prefix is copied in as it is, and the tag
// covers it only if the caller also passes it in additionalData. A nonce must never be used twice
// with the same key. open() expects the sealed bytes without the prefix.
std::optional<QByteArray> seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView additionalData,
                               QByteArrayView plaintext, QByteArrayView prefix)
{
    if (!fitsInt(plaintext.size() + prefix.size()))
        return std::nullopt;
    CipherCtx ctx = start(true, key, nonce, additionalData);
    if (!ctx)
        return std::nullopt;
    // Sized once for all three parts: a 5-byte prefix and 100 bytes of text with the cipher's
    // 16-byte tag make 121 bytes, with encryption writing from offset 5 and the tag from offset
    // 105.
    QByteArray out(prefix.size() + plaintext.size() + tagSize, Qt::Uninitialized);
    if (!prefix.isEmpty())
        std::memcpy(out.data(), prefix.data(), std::size_t(prefix.size()));
    auto* data = reinterpret_cast<unsigned char*>(out.data() + prefix.size());
    int length = 0;
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (openSsl().EVP_EncryptUpdate(ctx.get(), data, &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
            return std::nullopt;
        total = length;
    }
    if (openSsl().EVP_EncryptFinal_ex(ctx.get(), data + total, &length) != 1)
        return std::nullopt;
    total += length;
    // The tag exists only after the final step. This is a stream cipher, so the ciphertext must be
    // exactly as long as the text; the tag then lands in the last tagSize bytes.
    if (total != plaintext.size()
        || openSsl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, data + total) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(QByteArrayView key, QByteArrayView nonce, QByteArrayView additionalData,
                               QByteArrayView sealed)
{
    // Anything shorter than a tag cannot have come from seal(). Exactly a tag is valid and opens
    // to an empty array, which is why failure is nullopt.
    if (sealed.size() < tagSize || !fitsInt(sealed.size()))
        return std::nullopt;
    const QByteArrayView ciphertext = sealed.first(sealed.size() - tagSize);
    // The tag is copied: the platform's interface takes it as writable.
    unsigned char tag[tagSize];
    std::memcpy(tag, sealed.data() + ciphertext.size(), tagSize);
    CipherCtx ctx = start(false, key, nonce, additionalData);
    if (!ctx)
        return std::nullopt;
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int total = 0;
    bool ok = true;
    if (!ciphertext.isEmpty()) {
        ok = openSsl().EVP_DecryptUpdate(ctx.get(), data, &length, bytes(ciphertext), static_cast<int>(ciphertext.size()))
            == 1;
        total = length;
    }
    // The expected tag has to be set before the final step, which compares it with the one
    // computed over the additional data and ciphertext.
    ok = ok && openSsl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, tag) == 1;
    // Final checks the tag as a whole; until it has, the decrypted bytes are
    // unauthenticated and never leave this function.
    ok = ok && openSsl().EVP_DecryptFinal_ex(ctx.get(), data + total, &length) == 1;
    ok = ok && total + length == ciphertext.size();
    if (!ok) {
        // The buffer may already hold decrypted bytes that failed the check, so they are
        // overwritten before it is freed.
        wipe(out);
        return std::nullopt;
    }
    return out;
}

} // namespace ChaChaPoly

} // namespace pomarel::Crypto
