/*
 * Holds the key material of one pairing as a single 128-byte secret, derived from a key agreement
 * or restored from its raw form; both factories settle that length before constructing, since the
 * accessors slice it at fixed offsets.
 */
#include "Shared/PairKeys.h"

namespace pomarel {

PairKeys::PairKeys(Crypto::SecretBytes raw)
    : m_raw(std::move(raw))
{
}

std::optional<PairKeys> PairKeys::derive(const Crypto::X25519PrivateKey& own, QByteArrayView peerPublic,
                                         QByteArrayView pairingSecret, const QString& pairID,
                                         QByteArrayView macPublic, QByteArrayView phonePublic)
{
    // The derivation info joins its parts without separators, so both keys must have their fixed
    // length: the last 64 bytes are then the keys.
    if (macPublic.size() != keySize || phonePublic.size() != keySize)
        return std::nullopt;
    const std::optional<Crypto::SecretBytes> shared = own.agree(peerPublic);
    if (!shared)
        return std::nullopt;
    QByteArray derivationInfo = info.toByteArray();
    derivationInfo += pairID.toUtf8();
    derivationInfo += macPublic;
    derivationInfo += phonePublic;
    std::optional<Crypto::SecretBytes> raw
        = Crypto::hkdfSha256(shared->view(), pairingSecret, derivationInfo, std::size_t(rawSize));
    if (!raw)
        return std::nullopt;
    return PairKeys(std::move(*raw));
}

std::optional<PairKeys> PairKeys::fromRaw(QByteArrayView raw)
{
    if (raw.size() != rawSize)
        return std::nullopt;
    return PairKeys(Crypto::SecretBytes(raw));
}

QByteArray PairKeys::tag(QStringView label) const { return Crypto::hmacSha256(confirm(), label.toUtf8()); }

bool PairKeys::verify(QByteArrayView tag, QStringView label) const
{
    const QByteArray expected = this->tag(label);
    // The length test keeps an empty HMAC result from matching an empty tag.
    return expected.size() == 32 && Crypto::equalInConstantTime(tag, expected);
}

} // namespace pomarel
