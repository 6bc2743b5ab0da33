// Pairing with a phone: the pair made at the relay, the code shown, the
// phone's hello checked, the keys derived, the pairing stored, and all of it
// undone on cancel or unpair.
#include "Services/Phone/MobileBridge.h"

#include "Platform/Task.h"
#include "Shared/Base64Url.h"
#include "Shared/HandshakeMessage.h"
#include "Shared/PairingQR.h"

namespace pomarel {

QString MobileBridge::message(const RelayError& error)
{
    if (error.kind == RelayError::Kind::refused) {
        if (error.status == 401)
            return tr("Sign in to your Pomarel account first (Settings → Account).");
        if (error.code == QLatin1String("rate_limited"))
            return tr("Too many requests. Try again in a few minutes.");
        return tr("The relay refused the request (%1 %2).").arg(QString::number(error.status), error.code);
    }
    return tr("Can't reach the Pomarel relay. Check your connection.");
}

void MobileBridge::startPairing()
{
    if (!afterPairingLoaded([this] { startPairing(); }))
        return;
    // A stored pairing is unpaired first, never replaced behind the user's back.
    if (phone() || m_creating)
        return;
    const std::optional<QString> host = m_env.host ? m_env.host() : std::nullopt;
    if (!host) {
        setState({PhoneLinkState::Stage::unavailable, {}, {}});
        return;
    }
    const std::optional<QString> token = m_credential ? m_credential() : std::nullopt;
    if (!token) {
        setLastError(tr("Sign in to your Pomarel account first (Settings → Account)."));
        return;
    }
    clearLastError();
    setState({PhoneLinkState::Stage::creating, {}, {}});
    m_creating = true;
    m_cancelWhileCreating = false;
    createPair(*host, *token);
}

Task<> MobileBridge::createPair(QString host, QString token)
{
    const Task<std::variant<CreatedPair, RelayError>> creating = awaitFuture(m_env.api->createPair(host, token), this);
    const std::variant<CreatedPair, RelayError> result = co_await creating;
    m_creating = false;
    if (const auto* error = std::get_if<RelayError>(&result)) {
        if (!m_cancelWhileCreating)
            setLastError(message(*error));
        setState({PhoneLinkState::Stage::unpaired, {}, {}});
        co_return;
    }
    const CreatedPair& pair = std::get<CreatedPair>(result);
    if (m_cancelWhileCreating) {
        // Cancelled while the relay was making it: the pair goes again at once.
        m_env.api->deletePair(host, pair.pairId, pair.macToken);
        co_return;
    }
    std::optional<Crypto::X25519PrivateKey> key = Crypto::X25519PrivateKey::generate();
    std::optional<Crypto::SecretBytes> secret = Crypto::randomSecret(32);
    if (!key || !secret) {
        m_env.api->deletePair(host, pair.pairId, pair.macToken);
        setLastError(tr("Couldn't make the keys for pairing. Try again."));
        setState({PhoneLinkState::Stage::unpaired, {}, {}});
        co_return;
    }
    const PairingQR qr {host, pair.pairId, pair.claimToken, key->publicKey(), *secret};
    m_pending.emplace(Pending {pair, host, std::move(*key), std::move(*secret), std::nullopt});
    connectTo(host, pair.pairId, pair.macToken);
    setState({PhoneLinkState::Stage::showingCode, {}, qr.string()});
    // The code on screen expires, as the sheet says.
    m_codeShownAt = m_env.now();
    m_codeCheck.start();
}

bool MobileBridge::expireCode()
{
    if (m_state.stage != PhoneLinkState::Stage::showingCode || !m_pending) {
        m_codeCheck.stop();
        return false;
    }
    if (m_env.now() < m_codeShownAt.addMSecs(m_env.codeLifetime.count()))
        return false;
    cancelPairing();
    return true;
}

void MobileBridge::handleHandshake(const QByteArray& frame)
{
    if (!m_pending || m_state.stage != PhoneLinkState::Stage::showingCode || expireCode())
        return;
    const std::optional<QByteArray> payload = FrameCodec::openHandshake(frame);
    if (!payload)
        return;
    const std::optional<HandshakeMessage> hello = HandshakeMessage::decode(*payload);
    if (!hello || hello->kind != HandshakeMessage::Kind::hello)
        return;
    const Pending& pending = *m_pending;
    std::optional<PairKeys> keys = PairKeys::derive(pending.key, hello->phonePublic, pending.secret.view(),
        pending.pair.pairId, pending.key.publicKey(), hello->phonePublic);
    if (!keys || !keys->verify(hello->tag, PairKeys::phoneLabel))
        return;
    m_pending->keys = std::move(*keys);
    m_codeCheck.stop();
    setState({PhoneLinkState::Stage::confirming, hello->name, {}});
}

void MobileBridge::confirmPairing()
{
    if (m_confirming || !m_pending || !m_pending->keys || m_state.stage != PhoneLinkState::Stage::confirming)
        return;
    const Pending& pending = *m_pending;
    if (!m_connection) {
        setLastError(tr("Lost the connection to the relay. Try pairing again."));
        cancelPairing();
        return;
    }
    // Saved on the keyring thread, which may keep its caller waiting; the
    // pairing goes on once it is kept.
    m_confirming = true;
    saveStored(PairedPhone::withFirstMarks({pending.pair.pairId, pending.host, pending.pair.macToken, *pending.keys,
        m_state.phoneName, m_env.now(), {}, {}}));
}

void MobileBridge::pairingSaved(const PairRecord& record, bool saved)
{
    m_confirming = false;
    // Cancelled, unpaired or replaced while it was saved: what was saved goes.
    if (!m_pending || m_pending->pair.pairId != record.pairID || m_state.stage != PhoneLinkState::Stage::confirming) {
        if (saved && !phone())
            wipeStored();
        return;
    }
    if (!saved) {
        setLastError(tr("Couldn't save the pairing in the keychain."));
        cancelPairing();
        return;
    }
    const Pending& pending = *m_pending;
    const QString lost = tr("Lost the connection to the relay. Try pairing again.");
    const QByteArray ack = FrameCodec::handshake(
        HandshakeMessage::ack(pending.keys->tag(PairKeys::macLabel)).encoded());
    // Paired before the ack leaves: the phone's first request may follow it
    // at once and must find the pairing in place.
    ++m_pairingGeneration;
    phone().emplace(*m_store, record);
    m_store->saveCounters(*phone()->counters()); // a failure shows at the first reservation
    const CreatedPair pair = pending.pair;
    const QString host = pending.host;
    m_pending.reset();
    m_codeCheck.stop();
    setState(PhoneLinkState::paired(record.phoneName));
    if (!m_connection || !m_connection->send(ack)) {
        // Without the ack the phone never completes: undo the pairing.
        ++m_pairingGeneration;
        phone().reset();
        wipeStored();
        closeConnection();
        m_env.api->deletePair(host, pair.pairId, pair.macToken);
        setLastError(lost);
        setState({PhoneLinkState::Stage::unpaired, {}, {}});
        return;
    }
    // Unpairing stopped the screen reads; a new pairing brings them back.
    m_terminalAsks->start();
}

void MobileBridge::cancelPairing()
{
    if (m_creating) {
        m_cancelWhileCreating = true;
        setState({PhoneLinkState::Stage::unpaired, {}, {}});
        return;
    }
    if (!m_pending)
        return;
    const Pending pending = std::move(*m_pending);
    m_pending.reset();
    m_codeCheck.stop();
    stop();
    m_env.api->deletePair(pending.host, pending.pair.pairId, pending.pair.macToken);
    setState({PhoneLinkState::Stage::unpaired, {}, {}});
}

void MobileBridge::pairAgain()
{
    if (!afterPairingLoaded([this] { pairAgain(); }))
        return;
    unpair();
    startPairing();
}

void MobileBridge::unpair()
{
    // A pairing still being read would come back after the wipe.
    if (!afterPairingLoaded([this] { unpair(); }))
        return;
    const std::optional<PairRecord> record = phone() ? std::optional(phone()->record()) : std::nullopt;
    stopLink();
    releaseHeldAsks();
    ++m_pairingGeneration;
    m_heldBodies.clear();
    phone().reset();
    wipeStored();
    const bool hasHost = m_env.host && m_env.host();
    setState({hasHost ? PhoneLinkState::Stage::unpaired : PhoneLinkState::Stage::unavailable, {}, {}});
    setPhoneOnline(false);
    if (record)
        m_env.api->deletePair(record->relayHost, record->pairID, record->macToken);
}

} // namespace pomarel
