#pragma once

#include "Model/PhoneLinkState.h"
#include "Model/PromptBlock.h"
#include "Model/UserAlert.h"
#include "Platform/Crypto.h"
#include "Platform/Task.h"
#include "Services/Hooks/AgentEventCenter.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/ChatAccess.h"
#include "Services/Phone/HandleMap.h"
#include "Services/Hooks/HookRequest.h"
#include "Services/Phone/PairedPhone.h"
#include "Services/Phone/PairingStore.h"
#include "Services/Asks/PendingAsks.h"
#include "Services/Phone/PhoneRequests.h"
#include "Services/Asks/PluginAsks.h"
#include "Services/Phone/RelayAPI.h"
#include "Services/Phone/ReplyValidator.h"
#include "Services/Phone/RequestGate.h"
#include "Services/Phone/StopValidator.h"
#include "Services/Asks/TerminalAsks.h"
#include "Services/Transcript/TranscriptLocator.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
class CodexDaemon;
class HookReplying;
class PortMonitor;

// The link to the paired phone: the stored pairing, the relay socket with
// its reconnects, sealed frames both ways, the phone's ids for agents and
// ports, the gates of the phone's requests and the log of what the phone
// did. Lives on the main thread; the socket's events come back to it as
// queued calls.
class MobileBridge : public QObject {
    Q_OBJECT

public:
    using Credential = std::function<std::optional<QString>()>;

    struct Environment {
        // The relay; the bridge owns it.
        std::unique_ptr<RelayAPI> api;
        // The relay host ("host[:port]") the settings name now; nothing when
        // none can be used.
        std::function<std::optional<QString>()> host;
        // The first wait before connecting again, doubled per failed attempt
        // up to `reconnectCap`.
        std::chrono::milliseconds reconnectBase {2000};
        std::chrono::milliseconds reconnectCap {300000};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // How long a pairing code stays on screen before the pairing is
        // cancelled, by the clock `now`.
        std::chrono::milliseconds codeLifetime {std::chrono::minutes(5)};
        // Where the hook asks find Claude Code's sessions and processes.
        PendingAsks::Environment asks = PendingAsks::Environment::live();
        // Reads what a waiting agent waits for, afresh.
        WaitProbe probe = WaitProbe::standard();
        // The transcript of a Claude Code session; nothing when none is found.
        std::function<std::optional<QString>(const QString& sessionId)> transcript = [](const QString& sessionId) {
            return TranscriptLocator::url(sessionId, TranscriptLocator::defaultProjects());
        };
        // After a snapshot sent through snapshotSoon(), how long further
        // calls wait: one snapshot at its end carries what they told.
        std::chrono::milliseconds snapshotQuiet {1000};
        // A push still queued this long after it was made (by the clock
        // `now`) is dropped: the phone would show it too late to help.
        std::chrono::milliseconds pushMaxAge {std::chrono::minutes(2)};
        // After an ask of an agent was pushed, how long its "waiting" notices are not.
        std::chrono::milliseconds askPushQuiet {15000};
        // Before a "waiting" push, how often and how far apart an agent's wait
        // is read again while its session does not yet say what it waits for.
        int eventTries = 4;
        std::chrono::milliseconds eventRetry {250};
        // While the keyring does not answer the read of the stored pairing,
        // the first wait before reading again, doubled per try up to
        // `keyringRetryCap`.
        std::chrono::milliseconds keyringRetry {2000};
        std::chrono::milliseconds keyringRetryCap {60000};

        // The relay over the network and the host of the application's settings.
        static Environment live();
    };

    // One row of what the phone did: a reply, an answer, a refusal or a prompt.
    struct ReplyLogEntry {
        QUuid id;
        QDateTime at;
        QString label;
        QString text;
        std::optional<QString> error; // why it failed; nothing when it worked
        friend bool operator==(const ReplyLogEntry&, const ReplyLogEntry&) = default;
    };
    static constexpr qsizetype replyLogCap = 50;

    MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
        Credential credential, QObject* parent = nullptr);
    MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
        Credential credential, Environment environment, QObject* parent = nullptr);
    ~MobileBridge() override;

    // Pairing, reported through state() and lastError(): makes a pair at the
    // relay with the account's token and shows its code; nothing while a
    // phone is paired.
    void startPairing();
    // The user accepted the phone shown while confirming: stores the pairing,
    // then acknowledges it to the phone.
    void confirmPairing();
    // Abandons the pairing in progress and deletes its pair at the relay.
    void cancelPairing();
    // Forgets the paired phone: held asks go back to their terminals, the
    // stored pairing is wiped and the pair deleted at the relay.
    void unpair();
    // A stored pairing that can't be used safely any more (its saved frame
    // counters are lost): nothing reaches the phone until it is paired again.
    bool needsPairingAgain() const { return phone() && phone()->needsPairing(); }
    // Unpairs, then starts a new pairing with the phone.
    void pairAgain();
    // The sentence shown for a failed relay request.
    static QString message(const RelayError& error);

    // Connects to the relay when a pairing exists and no connection is open.
    void start();
    // Stops reconnecting and closes the connection; the pairing stays.
    void stop();
    // Drops the connection, starts the back-off afresh and connects again
    // (after the computer woke); nothing while unpaired.
    void reconnectNow();
    bool isStarted() const { return m_started; }
    // Whether the stored pairing has been read. It is read off the main
    // thread when something first needs it (the keyring may keep its caller
    // waiting), and read again until the keyring answers; until then no
    // phone is known, so nothing is sealed or sent and no held ask is
    // offered, and pairing, unpairing and connecting wait for it.
    bool isPairingLoaded() const { return m_pairingLoaded; }
    bool isConnected() const { return m_connection != nullptr; }

    // Observable state for the settings page.
    const PhoneLinkState& state() const
    {
        loadPairing();
        return m_state;
    }
    bool phoneOnline() const { return m_phoneOnline; }
    const std::optional<QString>& lastError() const
    {
        loadPairing();
        return m_lastError;
    }
    const QList<ReplyLogEntry>& replyLog() const { return m_replyLog; }
    // The stored pairing while a phone is paired; null otherwise.
    const PairRecord* record() const { return phone() ? &phone()->record() : nullptr; }

    // Posts an alert to the user (set by the application to the notifier).
    std::function<void(const UserAlert&)> postAlert = [](const UserAlert&) {};
    // Where each request the phone sends is answered: the services that
    // answer them register their kinds here. A request reaches its handler
    // after its frame's counter was kept.
    PhoneRequests& requests() { return m_requests; }

    // ---- Snapshots ----
    // Builds the phone's whole picture now and sends it.
    Task<> sendSnapshot();
    // A snapshot now, unless one sent this way is still being made or was
    // sent less than `snapshotQuiet` ago: then one more when that quiet
    // period ends, however many calls came in it. Nothing is sent when the
    // picture is the one last sent but for its time.
    void snapshotSoon();
    // What the phone may do with an agent's conversation (set by the
    // conversation service; until then it may do nothing).
    std::function<ChatAccess(const AgentRow&)> access = [](const AgentRow&) { return ChatAccess {}; };

    // ---- Pushes ----
    // Pushes an agent notice to the phone; nothing while no phone is linked.
    void forward(const AgentEventCenter::Notice& notice);
    // An agent's held ask appeared (`ask`) or went away: the new one is
    // pushed, and an online phone gets a snapshot.
    void askChanged(const AgentController::Member& agent, const std::optional<RelayMessage::PendingAsk>& ask);
    // Pushes a newly held ask.
    void pushAsk(const RelayMessage::PendingAsk& ask, const AgentController::Member& agent);
    // Seals and posts an event, brought under the push limit, after every
    // push before it: pushes leave in the order of their counters.
    void push(const RelayMessage::Event& event);
    // Lets the phone see the Codex client's asks: it offers them while
    // offersAsks(), and its changes count as any other store's.
    void attach(CodexDaemon& codex);
    // The attached Codex client; null until attach().
    CodexDaemon* codex() const;
    // Applies a change of the phone switches (the Phone page calls it): with
    // answering from the phone off every held ask goes back to its agent's
    // own prompt; then settingsApplied() tells the services that follow the
    // switches, and an online phone gets a snapshot soon.
    void settingsChanged();
    // A permission request from the hook socket: held for the phone when it
    // may answer, otherwise closed at once so that the agent asks in its
    // terminal.
    void receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection);
    // A plugin's permission request or question, with the agent it belongs to.
    void receivePluginAsk(
        const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection);

    // Whether asks may be offered to a phone: one is paired with usable
    // counters and answering from the phone is switched on.
    bool offersAsks() const;
    // The ask shown for an agent: its Claude Code hook ask first, then its
    // Codex ask, its plugin's, and last the dialog read from its screen.
    std::optional<RelayMessage::PendingAsk> currentAsk(const AgentController::Member& agent) const;
    // The agent behind a phone id, while that very process still runs.
    std::optional<AgentRow> agent(const QString& phoneId) const;
    PendingAsks& hookAsks() { return *m_hookAsks; }
    PluginAsks& pluginAsks() { return *m_pluginAsks; }
    // Dialogs read from agents' terminal screens.
    TerminalAsks& terminalAsks() { return *m_terminalAsks; }

    PairingStore& store() { return *m_store; }

    // Seals `message` for the phone and writes it to the socket. Dropped,
    // without a word to the caller, while unpaired or disconnected, when it
    // cannot be encoded, is larger than a frame can carry, or no counter can
    // be saved for it (that last one sets lastError).
    void send(const RelayMessage& message);
    // Opens, checks and serves one frame from the phone. A frame that does
    // not open (replayed, damaged, another channel, another key) or whose
    // message does not read changes nothing.
    void handleFrame(const QByteArray& frame);

    // The phone's ids for agents and for port processes.
    HandleMap<AgentController::Member>& agentIds() { return m_ids; }
    HandleMap<ProcessKey>& portIds() { return m_portIDs; }
    // The gates of the phone's replies, stops and answers.
    ReplyValidator& replyValidator() { return m_validator; }
    StopValidator& stopValidator() { return m_stopValidator; }
    RequestGate& answerGate() { return m_answerGate; }

    // Adds a row at the top of the log, which keeps the newest 50.
    void log(ReplyLogEntry entry);
    // Logs a reply the bridge refused for `row`, and tells the user, at most
    // once every 5 seconds per agent.
    void noteRefusal(const AgentRow& row, const QDateTime& now);
    // Logs a prompt the phone sent to the agent `label` and tells the user;
    // `problem` when it could not be typed.
    void record(const QString& label, const QString& text, std::optional<PromptBlock> problem);

    // The wait before the next reconnect.
    std::chrono::milliseconds reconnectDelay() const { return m_reconnectDelay; }

Q_SIGNALS:
    void stateChanged();
    // The stored pairing has been read (see isPairingLoaded()).
    void pairingLoaded();
    void phoneOnlineChanged(bool online);
    void lastErrorChanged();
    void replyLogChanged();
    // A change of the phone switches was applied (see settingsChanged()):
    // the conversation service follows it.
    void settingsApplied();
    // The open conversation ends: the phone went offline, the relay
    // connection closed or the bridge stopped.
    void conversationEnded();

private:
    struct Pending {
        CreatedPair pair;
        QString host;
        Crypto::X25519PrivateKey key; // this computer's, for this pairing only
        Crypto::SecretBytes secret; // shown in the code only
        std::optional<PairKeys> keys; // once a right hello came
    };
    Task<> createPair(QString host, QString token);
    void handleHandshake(const QByteArray& frame);
    // Cancels the pairing once its code was shown for codeLifetime; true
    // when it did.
    bool expireCode();
    // Every held ask goes back to its agent's own prompt.
    void releaseHeldAsks();
    void clearLastError();
    // `body` sealed for the phone on `channel`; nothing when it cannot be
    // (a counter that could not be saved sets lastError), and then
    // `unmarked`, when given, says whether it can be once the record's marks
    // were raised.
    std::optional<QByteArray> seal(
        PairedPhone& phone, FrameChannel channel, const QByteArray& body, bool* unmarked = nullptr);
    // The record's marks (PairedPhone) are written to the keyring off the
    // main thread, one write at a time, ahead of their need; what came above
    // a mark meanwhile waits and goes on once it was written.
    void writeMarks();
    // Hands `record` to the keyring thread; `settle` for a stop's write.
    void queueMarks(PairRecord record, bool settle);
    void marksWritten(quint64 generation, const PairRecord& record, bool written, bool settle);
    // Forgets the stored pairing on the keyring thread, after every write
    // handed to it before.
    void wipeStored();
    // Saves the pairing being confirmed on the keyring thread, then goes on
    // with pairingSaved().
    void saveStored(PairRecord record);
    void pairingSaved(const PairRecord& record, bool saved);
    void resumeAfterMarks();
    // Serves one frame from the phone; false when it waits for the phone's
    // mark to be raised (nothing was changed).
    bool handleFrameNow(const QByteArray& frame);
    // stop() without bringing the phone's mark down.
    void stopLink();

    void connectTo(const QString& host, const QString& pairID, const QString& token);
    void closeConnection();
    void handle(const RelayInbound& event);
    void scheduleReconnect();
    void setState(const PhoneLinkState& state);
    void setPhoneOnline(bool online);
    void setLastError(const QString& sentence);
    void keepSeen(const FrameCodec::LastSeen& lastSeen);
    // Snapshots and pushes (MobileBridgeSnapshot.cpp, MobileBridgePush.cpp).
    std::optional<AgentRow> listedRow(const AgentController::Member& agent) const;
    Task<> sleep(std::chrono::milliseconds duration);
    Task<> sendSnapshot(bool onlyChanged);
    Task<> runSnapshotSoon();
    Task<> forwardNotice(AgentEventCenter::Notice notice, std::optional<AgentRow> row);
    bool quietAfterAsk(const AgentController::Member& agent) const;
    Task<> drainPushes();
    // The pairing in use when its counters can be trusted; null otherwise.
    PairedPhone* usablePhone();
    const PairedPhone* usablePhone() const;

    PortMonitor& m_monitor;
    AppSettings& m_settings;
    std::unique_ptr<PairingStore> m_store;
    Credential m_credential;
    Environment m_env;
    QPointer<CodexDaemon> m_codex;
    // The stored pairing is read (from the keyring: a round trip to another
    // process, which may keep its caller waiting) when something first needs
    // it, not when the bridge is made, and off the main thread: neither the
    // program's start nor the interface waits for it. Until it is in, no
    // phone is known.
    void loadPairing() const;
    void pairingRead(PairingStore::RecordRead read);
    // Runs `action` now when the pairing is loaded (true), or once it is
    // (false): what pairing and unpairing do depends on whether one is stored.
    bool afterPairingLoaded(std::function<void()> action);
    std::optional<PairedPhone>& phone() const
    {
        loadPairing();
        return m_phone;
    }

    bool m_started = false;

    mutable bool m_pairingLoaded = false;
    mutable bool m_pairingLoading = false;
    QTimer m_pairingRetry; // reads the pairing again while the keyring does not answer
    std::chrono::milliseconds m_pairingRetryDelay;
    QList<std::function<void()>> m_afterPairingLoaded;
    mutable PhoneLinkState m_state;
    bool m_phoneOnline = false;
    mutable std::optional<QString> m_lastError;
    QList<ReplyLogEntry> m_replyLog;

    mutable std::optional<PairedPhone> m_phone;
    std::unique_ptr<RelayConnection> m_connection;
    quint64 m_connectionGeneration = 0; // events of an earlier socket are dropped
    std::chrono::milliseconds m_reconnectDelay;
    QTimer m_reconnect;
    QTimer m_seenRetry; // saves the seen counters again after a failed save
    int m_marksUnderWay = 0; // writes of the record's marks handed to the keyring thread
    std::optional<PairRecord> m_marksWriting; // the last of them
    bool m_settleMarks = false; // stopped: the phone's mark comes down to its last frame
    bool m_settleBehind = false; // a stop's write waits behind the write under way
    quint64 m_pairingGeneration = 0; // a new pairing or unpairing makes writes under way stale
    QTimer m_markRetry; // writes the marks again after a failed write
    // What waits for a mark to be raised, in order: messages for the socket
    // and frames from the phone, at most heldLimit of each.
    static constexpr qsizetype heldLimit = 64;
    QList<QByteArray> m_heldBodies;
    QList<QByteArray> m_heldFrames;
    std::optional<Pending> m_pending;
    bool m_creating = false; // the relay is making a pair
    bool m_confirming = false; // the confirmed pairing is being saved
    bool m_cancelWhileCreating = false;
    QDateTime m_codeShownAt;
    QTimer m_codeCheck; // looks at the clock while a code is on screen

    PhoneRequests m_requests;
    HandleMap<AgentController::Member> m_ids;
    HandleMap<ProcessKey> m_portIDs;
    ReplyValidator m_validator;
    StopValidator m_stopValidator;
    RequestGate m_answerGate {1, 30};
    QHash<AgentController::Member, QDateTime> m_refusalAlerted;

    bool m_snapshotSoonBusy = false;
    bool m_snapshotSoonAgain = false; // a call came while busy
    RelayMessage::Snapshot m_lastPicture; // the last snapshot sent, without its time
    QHash<AgentController::Member, QDateTime> m_askPushed;
    // Pushes waiting for their turn, at most pushQueueLimit, each with when
    // it was queued.
    static constexpr qsizetype pushQueueLimit = 32;
    QList<std::pair<RelayMessage::Event, QDateTime>> m_pushQueue;
    bool m_pushing = false;
    std::optional<QString> m_pushError; // the sentence a failed push set

    PendingAsks* m_hookAsks = nullptr;
    PluginAsks* m_pluginAsks = nullptr;
    TerminalAsks* m_terminalAsks = nullptr;
};

} // namespace pomarel
