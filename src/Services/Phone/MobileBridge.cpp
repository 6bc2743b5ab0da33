#include "Services/Phone/MobileBridge.h"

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
    if (m_pairingLoaded)
        return;
    m_pairingLoaded = true;
    m_phone = PairedPhone::load(*m_store);
    if (!m_phone)
        return;
    m_state = PhoneLinkState::paired(m_phone->record().phoneName);
    // Counting again from a guess could repeat a nonce: without its own
    // saved counters the pairing serves nothing until it is made anew.
    if (m_phone->needsPairing())
        m_lastError = tr("This computer lost the phone connection's saved state, so the phone can't be used "
                         "safely until it is paired again. Choose Pair Again to pair it anew.");
}

void MobileBridge::start()
{
    m_started = true;
    // Its passes offer nothing while no phone may answer.
    m_terminalAsks->start();
    const PairedPhone* phone = usablePhone();
    if (!phone || m_connection)
        return;
    connectTo(phone->record().relayHost, phone->record().pairID, phone->record().macToken);
}

void MobileBridge::stop()
{
    m_started = false;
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
    const std::optional<QByteArray> frame = seal(*phone, FrameChannel::macToPhone, *body);
    if (!frame)
        return;
    // The socket takes frames in call order; a failed write is not retried.
    m_connection->send(*frame);
}

std::optional<QByteArray> MobileBridge::seal(PairedPhone& phone, FrameChannel channel, const QByteArray& body)
{
    auto sealed = phone.seal(channel, body);
    if (const auto* error = std::get_if<PairedPhone::SealError>(&sealed)) {
        if (*error != PairedPhone::SealError::sealFailed)
            setLastError(countersSentence());
        return std::nullopt;
    }
    return std::get<QByteArray>(std::move(sealed));
}

void MobileBridge::handleFrame(const QByteArray& frame)
{
    PairedPhone* phone = usablePhone();
    if (!phone)
        return;
    auto opened = phone->open(frame);
    auto* good = std::get_if<PairedPhone::Opened>(&opened);
    if (!good)
        return;
    const std::optional<RelayMessage> message = RelayMessage::decode(good->frame.plaintext);
    if (!message)
        return;
    keepSeen(good->lastSeen);
    m_reconnectDelay = m_env.reconnectBase;
    // Kinds only this computer sends count as good frames and do nothing.
    m_requests.dispatch(*message);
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
