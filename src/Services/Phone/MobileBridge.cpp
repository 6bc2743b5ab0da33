#include "Services/Phone/MobileBridge.h"

#include "Platform/BackgroundTask.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/Hooks/HookReplying.h"
#include "Services/Phone/NetworkRelayAPI.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Settings/ServerHostSetting.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPhone, "pomarel.phone")

namespace pomarel {

namespace {

QString countersSentence()
{
    return MobileBridge::tr(
        "Couldn't save the phone connection's state. Check the disk, then unpair and pair again if it goes on.");
}

QString keyringSentence()
{
    return MobileBridge::tr("The keychain didn't answer, so Pomarel can't tell yet whether a phone is paired. "
                            "It keeps trying; unlock the keychain if it is locked.");
}

// The one thread that reads and writes the pairing record, in order.
QThreadPool* keyringPool()
{
    static QThreadPool* const pool = sharedPool("pairing record", 1);
    return pool;
}

} // namespace

MobileBridge::Environment MobileBridge::Environment::live()
{
    Environment environment;
    environment.api = std::make_unique<NetworkRelayAPI>();
    environment.host = [provider = ServerHostSetting::provider()]() -> std::optional<QString> {
        if (std::optional<ServerHost> host = provider())
            return host->authority();
        return std::nullopt;
    };
    return environment;
}

MobileBridge::MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
    Credential credential, QObject* parent)
    : MobileBridge(monitor, settings, std::move(store), std::move(credential), Environment::live(), parent)
{
}

MobileBridge::MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
    Credential credential, Environment environment, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_store(std::move(store))
    , m_credential(std::move(credential))
    , m_env(std::move(environment))
    , m_pairingRetryDelay(m_env.keyringRetry)
    , m_reconnectDelay(m_env.reconnectBase)
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (usablePhone())
            connectTo(phone()->record().relayHost, phone()->record().pairID, phone()->record().macToken);
        else if (m_pending)
            connectTo(m_pending->host, m_pending->pair.pairId, m_pending->pair.macToken);
    });
    // The code's age is read on the injected clock, so it runs out after a
    // suspend too; the timer only makes sure the clock is looked at.
    m_codeCheck.setInterval(std::min<std::chrono::milliseconds>(std::chrono::seconds(1), m_env.codeLifetime));
    connect(&m_codeCheck, &QTimer::timeout, this, [this] { expireCode(); });
    m_pairingRetry.setSingleShot(true);
    connect(&m_pairingRetry, &QTimer::timeout, this, [this] { loadPairing(); });
    m_markRetry.setSingleShot(true);
    connect(&m_markRetry, &QTimer::timeout, this, [this] { writeMarks(); });
    m_seenRetry.setSingleShot(true);
    connect(&m_seenRetry, &QTimer::timeout, this, [this] {
        if (phone() && phone()->counters())
            keepSeen(phone()->counters()->lastSeen());
    });

    m_state.stage = m_env.host && m_env.host() ? PhoneLinkState::Stage::unpaired
                                               : PhoneLinkState::Stage::unavailable;

    // The stores are children of the bridge: their callbacks never outlive it.
    m_hookAsks = new PendingAsks(
        m_env.asks, [this] { return m_monitor.agents(); }, [this] { return offersAsks(); }, this);
    // An ask held by the hook, the plugin store or the Codex client takes
    // the agent's screen dialog away from the terminal asks.
    m_hookAsks->onChange = [this](const AgentController::Member& agent, const std::optional<HookAsk>& ask) {
        if (ask)
            m_terminalAsks->withdraw(agent);
        askChanged(agent, ask ? std::optional(ask->ask) : std::nullopt);
    };
    // A turn that began or ended took the agent's dialog away, however it
    // was answered.
    connect(&m_monitor, &PortMonitor::agentTurn, m_hookAsks, &PendingAsks::turnEvent);
    PluginAsks::Environment plugin;
    plugin.hold = std::chrono::hours(24);
    m_pluginAsks = new PluginAsks(plugin, this);
    m_pluginAsks->offering = [this] { return offersAsks(); };
    m_pluginAsks->onChange
        = [this](const AgentController::Member& agent, const std::optional<RelayMessage::PendingAsk>& ask) {
              if (ask)
                  m_terminalAsks->withdraw(agent);
              askChanged(agent, ask);
              // The plugin's own dialog shows beside it; the agent waits
              // while any of its asks is up.
              m_monitor.screenDialog(agent, ask.has_value() || m_pluginAsks->current(agent).has_value());
          };
    m_terminalAsks = new TerminalAsks(
        TerminalAsks::Environment::live(), [this] { return m_monitor.agents(); }, [this] { return offersAsks(); },
        [this](const AgentController::Member& agent) {
            return m_hookAsks->current(agent).has_value() || (m_codex && m_codex->current(agent).has_value())
                || m_pluginAsks->current(agent).has_value();
        },
        this);
    m_terminalAsks->onChange = [this](const AgentController::Member& agent, const std::optional<HookAsk>& ask) {
        askChanged(agent, ask ? std::optional(ask->ask) : std::nullopt);
        m_monitor.screenDialog(agent, ask.has_value());
    };
    connect(&m_monitor, &PortMonitor::agentsChanged, m_terminalAsks, &TerminalAsks::agentsChanged);
    // Switching answering from the phone off lets every held ask go back to
    // its terminal dialog, wherever the switch was changed.
    connect(&m_settings, &AppSettings::mobileRepliesEnabledChanged, this, [this](bool enabled) {
        if (!enabled)
            releaseHeldAsks();
    });
}

MobileBridge::~MobileBridge()
{
    // The socket's callback points at this bridge: it goes first.
    m_connection.reset();
}

PairedPhone* MobileBridge::usablePhone()
{
    std::optional<PairedPhone>& paired = phone();
    return paired && !paired->needsPairing() ? &*paired : nullptr;
}

const PairedPhone* MobileBridge::usablePhone() const
{
    std::optional<PairedPhone>& paired = phone();
    return paired && !paired->needsPairing() ? &*paired : nullptr;
}

void MobileBridge::loadPairing() const
{
    // While the keyring does not answer, it is asked again when the wait
    // runs out, however often the pairing is looked at meanwhile.
    if (m_pairingLoaded || m_pairingLoading || m_pairingRetry.isActive())
        return;
    m_pairingLoading = true;
    // On the thread that writes the record, so that the read comes before
    // any write.
    auto* self = const_cast<MobileBridge*>(this);
    whenFinished(runInBackground(m_store->recordReader(), keyringPool()), self,
        [self](PairingStore::RecordRead read) { self->pairingRead(std::move(read)); });
}

void MobileBridge::pairingRead(PairingStore::RecordRead read)
{
    m_pairingLoading = false;
    if (read.state == PairingStore::RecordRead::State::Unavailable) {
        // Not knowing whether a phone is paired is not "no phone": a pairing
        // made now would replace the stored one and leave its pair at the
        // relay. Everything that depends on it waits, and the keyring is
        // asked again until it answers.
        setLastError(keyringSentence());
        m_pairingRetry.start(m_pairingRetryDelay);
        m_pairingRetryDelay = std::min(m_pairingRetryDelay * 2, m_env.keyringRetryCap);
        return;
    }
    m_pairingLoaded = true;
    m_pairingRetryDelay = m_env.keyringRetry;
    if (m_lastError == keyringSentence())
        clearLastError();
    m_phone = PairedPhone::load(*m_store, std::move(read.value));
    if (m_phone) {
        setState(PhoneLinkState::paired(m_phone->record().phoneName));
        // Counting again from a guess could repeat a nonce: without its own
        // saved counters the pairing serves nothing until it is made anew.
        if (m_phone->needsPairing())
            setLastError(tr("This computer lost the phone connection's saved state, so the phone can't be used "
                            "safely until it is paired again. Choose Pair Again to pair it anew."));
        // Marked ahead as soon as it is known, before the first frame needs it.
        writeMarks();
        if (const PairedPhone* paired = usablePhone(); paired && m_started && !m_connection)
            connectTo(paired->record().relayHost, paired->record().pairID, paired->record().macToken);
    }
    Q_EMIT pairingLoaded();
    const QList<std::function<void()>> waiting = std::exchange(m_afterPairingLoaded, {});
    for (const std::function<void()>& action : waiting)
        action();
}

bool MobileBridge::afterPairingLoaded(std::function<void()> action)
{
    if (m_pairingLoaded)
        return true;
    loadPairing();
    m_afterPairingLoaded.append(std::move(action));
    return false;
}

void MobileBridge::start()
{
    m_started = true;
    // Marked ahead while the socket opens: the first frames need not wait.
    m_settleMarks = false;
    writeMarks();
    // Its passes offer nothing while no phone may answer.
    m_terminalAsks->start();
    const PairedPhone* phone = usablePhone();
    if (!phone || m_connection)
        return;
    connectTo(phone->record().relayHost, phone->record().pairID, phone->record().macToken);
}

void MobileBridge::stop()
{
    stopLink();
    // No frame comes from the phone until the next start: its mark comes
    // down to the last one taken, so that after a restart the phone's next
    // frame is taken at once. The write is handed to the keyring thread now,
    // behind any write under way, and lands before the program ends.
    m_settleMarks = true;
    writeMarks();
}

void MobileBridge::stopLink()
{
    m_started = false;
    m_heldFrames.clear();
    m_terminalAsks->stop();
    m_reconnect.stop();
    Q_EMIT conversationEnded();
    closeConnection();
}

void MobileBridge::reconnectNow()
{
    if (!phone())
        return;
    closeConnection();
    m_reconnectDelay = m_env.reconnectBase;
    start();
}

void MobileBridge::connectTo(const QString& host, const QString& pairID, const QString& token)
{
    closeConnection();
    if (!m_env.api)
        return;
    const quint64 generation = ++m_connectionGeneration;
    m_connection = m_env.api->connect(host, pairID, token, [this, generation](const RelayInbound& event) {
        // Each event is handled in a call of its own on this thread; one from
        // a socket since replaced or closed from here is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, generation, event] {
                if (generation == m_connectionGeneration && m_connection)
                    handle(event);
            },
            Qt::QueuedConnection);
    });
}

void MobileBridge::closeConnection()
{
    ++m_connectionGeneration;
    m_heldBodies.clear(); // sealed for that socket or none
    if (m_connection) {
        m_connection->close();
        m_connection.reset();
    }
}

void MobileBridge::handle(const RelayInbound& event)
{
    if (const auto* frame = std::get_if<RelayInbound::Frame>(&event.event)) {
        if (m_pending)
            handleHandshake(frame->bytes);
        else
            handleFrame(frame->bytes);
    } else if (const auto* notice = std::get_if<RelayInbound::Notice>(&event.event)) {
        if (notice->kind == QLatin1String("peer")) {
            setPhoneOnline(notice->online.value_or(false));
            if (!m_phoneOnline)
                Q_EMIT conversationEnded();
        } else if (notice->kind == QLatin1String("phone_unreachable"))
            setLastError(tr("The phone stopped accepting notifications. Open the Pomarel app on it."));
    } else if (const auto* closed = std::get_if<RelayInbound::Closed>(&event.event)) {
        m_connection.reset();
        ++m_connectionGeneration;
        setPhoneOnline(false);
        Q_EMIT conversationEnded();
        if (closed->code == 4004) {
            // The relay is not trusted to end a pairing: the record stays,
            // and the user decides.
            setLastError(tr("The relay no longer knows this phone. Unpair it and pair again."));
        } else if (closed->code != 4000) {
            scheduleReconnect();
        }
    }
}

void MobileBridge::scheduleReconnect()
{
    if (!usablePhone() && !m_pending)
        return;
    const std::chrono::milliseconds wait = m_reconnectDelay;
    m_reconnectDelay = std::min(m_reconnectDelay * 2, m_env.reconnectCap);
    m_reconnect.start(wait);
}

void MobileBridge::send(const RelayMessage& message)
{
    PairedPhone* phone = usablePhone();
    if (!phone || !m_connection)
        return;
    const std::optional<QByteArray> body = message.encoded();
    if (!body || body->size() > RelayMessage::socketBudget)
        return;
    // Behind the messages that wait for their mark, in their order.
    bool unmarked = !m_heldBodies.isEmpty();
    const std::optional<QByteArray> frame
        = unmarked ? std::nullopt : seal(*phone, FrameChannel::macToPhone, *body, &unmarked);
    if (unmarked) {
        if (m_heldBodies.size() < heldLimit)
            m_heldBodies.append(*body);
        writeMarks();
        return;
    }
    if (!frame)
        return;
    // The socket takes frames in call order; a failed write is not retried.
    m_connection->send(*frame);
    writeMarks();
}

std::optional<QByteArray> MobileBridge::seal(
    PairedPhone& phone, FrameChannel channel, const QByteArray& body, bool* unmarked)
{
    auto sealed = phone.seal(channel, body);
    if (const auto* error = std::get_if<PairedPhone::SealError>(&sealed)) {
        if (unmarked)
            *unmarked = *error == PairedPhone::SealError::notMarked;
        if (*error == PairedPhone::SealError::notSaved || *error == PairedPhone::SealError::needsPairing)
            setLastError(countersSentence());
        return std::nullopt;
    }
    return std::get<QByteArray>(std::move(sealed));
}

void MobileBridge::handleFrame(const QByteArray& frame)
{
    // Behind the frames that wait for the phone's mark, in their order.
    if (!m_heldFrames.isEmpty() || !handleFrameNow(frame)) {
        if (m_heldFrames.size() < heldLimit)
            m_heldFrames.append(frame);
        writeMarks();
    }
}

bool MobileBridge::handleFrameNow(const QByteArray& frame)
{
    PairedPhone* phone = usablePhone();
    if (!phone)
        return true;
    auto opened = phone->open(frame);
    if (std::holds_alternative<PairedPhone::Unmarked>(opened))
        return false;
    auto* good = std::get_if<PairedPhone::Opened>(&opened);
    if (!good)
        return true;
    const std::optional<RelayMessage> message = RelayMessage::decode(good->frame.plaintext);
    if (!message)
        return true;
    keepSeen(good->lastSeen);
    m_reconnectDelay = m_env.reconnectBase;
    writeMarks();
    // Kinds only this computer sends count as good frames and do nothing.
    m_requests.dispatch(*message);
    return true;
}

void MobileBridge::writeMarks()
{
    PairedPhone* phone = usablePhone();
    if (!phone)
        return;
    const bool settle = m_settleMarks && m_heldFrames.isEmpty() && m_heldBodies.isEmpty();
    if (m_marksUnderWay > 0) {
        // Its end looks again, here on the main thread. A stop cannot wait
        // for that: when the program quits, the end of the write never comes
        // back here, while the write itself still lands. The settled mark
        // goes to the keyring thread at once, behind it, and lands last.
        if (settle && !m_settleBehind) {
            if (std::optional<PairRecord> settled = phone->markSettled(m_marksWriting)) {
                m_settleBehind = true;
                queueMarks(std::move(*settled), true);
            }
        }
        return;
    }
    std::optional<PairRecord> wanted = settle ? phone->markSettled() : phone->markWanted();
    if (!wanted)
        return;
    m_markRetry.stop();
    queueMarks(std::move(*wanted), false);
}

void MobileBridge::queueMarks(PairRecord record, bool settle)
{
    ++m_marksUnderWay;
    m_marksWriting = record;
    // One write at a time, in order, on a thread of its own: the keyring may
    // keep its caller waiting.
    const quint64 generation = m_pairingGeneration;
    std::function<bool(const PairRecord&)> writer = m_store->recordWriter();
    whenFinished(runInBackground([writer = std::move(writer), record] { return writer(record); }, keyringPool()), this,
        [this, generation, record, settle](bool written) { marksWritten(generation, record, written, settle); });
}

void MobileBridge::marksWritten(quint64 generation, const PairRecord& record, bool written, bool settle)
{
    --m_marksUnderWay;
    if (settle)
        m_settleBehind = false;
    if (m_marksUnderWay == 0)
        m_marksWriting.reset();
    // Written for a pairing since forgotten: the wipe, or the save of the
    // pairing made since, went to the keyring thread after it and replaced it.
    if (generation != m_pairingGeneration) {
        writeMarks();
        return;
    }
    PairedPhone* phone = usablePhone();
    if (!phone)
        return;
    if (!written) {
        setLastError(countersSentence());
        if (m_marksUnderWay == 0)
            m_markRetry.start(m_env.reconnectBase);
        return;
    }
    phone->marked(record);
    resumeAfterMarks();
}

void MobileBridge::wipeStored()
{
    startInPool(keyringPool(), m_store->wiper());
}

void MobileBridge::saveStored(PairRecord record)
{
    std::function<bool(const PairRecord&)> writer = m_store->recordWriter();
    whenFinished(runInBackground([writer = std::move(writer), record] { return writer(record); }, keyringPool()), this,
        [this, record](bool saved) { pairingSaved(record, saved); });
}

void MobileBridge::resumeAfterMarks()
{
    while (!m_heldBodies.isEmpty()) {
        PairedPhone* phone = usablePhone();
        if (!phone || !m_connection) {
            m_heldBodies.clear();
            break;
        }
        bool unmarked = false;
        const std::optional<QByteArray> frame
            = seal(*phone, FrameChannel::macToPhone, m_heldBodies.first(), &unmarked);
        if (unmarked)
            break;
        m_heldBodies.removeFirst();
        if (frame)
            m_connection->send(*frame);
    }
    while (!m_heldFrames.isEmpty()) {
        const QByteArray frame = m_heldFrames.first();
        if (!handleFrameNow(frame))
            break;
        if (!m_heldFrames.isEmpty())
            m_heldFrames.removeFirst();
    }
    if (!m_pushQueue.isEmpty() && !m_pushing)
        drainPushes();
    writeMarks();
}

void MobileBridge::keepSeen(const FrameCodec::LastSeen& lastSeen)
{
    if (!phone())
        return;
    if (phone()->keep(lastSeen)) {
        m_seenRetry.stop();
        return;
    }
    // Kept in memory all the same; written again until the disk takes it.
    setLastError(countersSentence());
    m_seenRetry.start(m_env.reconnectBase);
}

void MobileBridge::setState(const PhoneLinkState& state)
{
    loadPairing();
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void MobileBridge::setPhoneOnline(bool online)
{
    if (m_phoneOnline == online)
        return;
    m_phoneOnline = online;
    Q_EMIT phoneOnlineChanged(online);
}

void MobileBridge::setLastError(const QString& sentence)
{
    loadPairing();
    if (m_lastError == sentence)
        return;
    m_lastError = sentence;
    Q_EMIT lastErrorChanged();
}

void MobileBridge::clearLastError()
{
    loadPairing();
    if (!m_lastError)
        return;
    m_lastError.reset();
    Q_EMIT lastErrorChanged();
}

void MobileBridge::log(ReplyLogEntry entry)
{
    m_replyLog.prepend(std::move(entry));
    while (m_replyLog.size() > replyLogCap)
        m_replyLog.removeLast();
    Q_EMIT replyLogChanged();
}

void MobileBridge::noteRefusal(const AgentRow& row, const QDateTime& now)
{
    const QString why = tr("It asks a question or a plan, or something Pomarel can't tell is a permission prompt. "
                           "Answer it on this computer.");
    log({QUuid::createUuid(), now, row.label(), tr("Refused"), why});
    const AgentController::Member member = row.member();
    if (auto last = m_refusalAlerted.constFind(member);
        last != m_refusalAlerted.constEnd() && now < last->addSecs(5))
        return;
    m_refusalAlerted.insert(member, now);
    postAlert(UserAlert {tr("A phone tried to answer %1 — refused").arg(row.label()), why, member, false, false});
}

void MobileBridge::record(const QString& label, const QString& text, std::optional<PromptBlock> problem)
{
    const QString cut = text.size() <= 120 ? text : text.left(119) + QChar(0x2026);
    std::optional<QString> reason;
    if (problem)
        reason = explanation(*problem);
    log({QUuid::createUuid(), m_env.now(), label, cut, reason});
    UserAlert alert;
    if (reason) {
        alert.title = tr("Phone prompt to %1 failed").arg(label);
        alert.body = *reason + QLatin1Char('\n') + cut;
    } else {
        alert.title = tr("Phone sent a prompt to %1").arg(label);
        alert.body = cut;
    }
    postAlert(alert);
}

void MobileBridge::attach(CodexDaemon& codex)
{
    m_codex = &codex;
    // The client may outlive the bridge: its callbacks hold it weakly.
    const QPointer<MobileBridge> self(this);
    codex.offering = [self] { return self && self->offersAsks(); };
    codex.onAskChange = [self](const ProcessKey& agent, const std::optional<RelayMessage::PendingAsk>& ask) {
        if (!self)
            return;
        if (ask)
            self->m_terminalAsks->withdraw(agent);
        self->askChanged(agent, ask);
    };
}

CodexDaemon* MobileBridge::codex() const
{
    return m_codex;
}

void MobileBridge::settingsChanged()
{
    if (!m_settings.mobileRepliesEnabled())
        releaseHeldAsks();
    Q_EMIT settingsApplied();
    if (m_phoneOnline)
        snapshotSoon();
}

void MobileBridge::releaseHeldAsks()
{
    m_hookAsks->releaseAll();
    m_pluginAsks->releaseAll();
    m_terminalAsks->releaseAll();
    if (m_codex)
        m_codex->releaseAll();
}

void MobileBridge::receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection)
{
    m_hookAsks->receive(request, connection);
}

void MobileBridge::receivePluginAsk(
    const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection)
{
    m_pluginAsks->receive(event, agent, std::move(connection));
}

bool MobileBridge::offersAsks() const
{
    return usablePhone() && m_settings.mobileRepliesEnabled();
}

std::optional<RelayMessage::PendingAsk> MobileBridge::currentAsk(const AgentController::Member& agent) const
{
    if (auto ask = m_hookAsks->current(agent))
        return ask;
    if (m_codex) {
        if (auto ask = m_codex->current(agent))
            return ask;
    }
    if (auto ask = m_pluginAsks->current(agent))
        return ask;
    return m_terminalAsks->current(agent);
}

std::optional<AgentRow> MobileBridge::agent(const QString& phoneId) const
{
    const std::optional<AgentController::Member> member = m_ids.key(phoneId);
    if (!member)
        return std::nullopt;
    for (const AgentRow& row : m_monitor.agents()) {
        if (row.member() == *member)
            return row;
    }
    return std::nullopt;
}

} // namespace pomarel
