#pragma once

#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Platform/BootTimer.h"
#include "Services/Processes/AgentController.h"
#include "Services/Asks/AnswerRules.h"
#include "Services/Asks/HookAsk.h"
#include "Services/Hooks/HookReplying.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

// Claude Code permission requests held open for an answer from the phone.
// A request is held (its hook connection kept open) only while a phone may
// answer, when it really comes from an interactive Claude Code session of a
// listed agent, and when the phone can show it; every other request is closed
// at once without a reply, so that Claude Code shows its own dialog.
//
// A held request ends when the phone answers it (the decision is written on
// its connection), when its hold time runs out, when the hook process goes
// away, when all are released, or as soon as the agent's own dialog is gone:
// the user may answer in the terminal while the hook process stays, so the
// store follows the agent's session file while it holds an ask (a status that
// moved on from that wait ends it), and a newer ask or a turn starting or
// ending in the same agent ends it too. Every end but an answer closes the
// connection without a decision, and an answer that comes later is stale. An
// entry is taken out of the store before its connection is touched, so the
// first of these wins. Main thread only.
class PendingAsks : public QObject {
    Q_OBJECT

public:
    using Member = AgentController::Member;
    using Version = std::array<qint64, 3>;

    struct Environment {
        // The Claude Code sessions with this id; called on a worker thread.
        std::function<QList<ClaudeSession>(const QString& sessionId)> sessions;
        // Whether the first process descends from the second; worker thread.
        std::function<bool(qint32, qint32)> descends;
        // The session file of a Claude Code process; worker thread.
        std::function<std::optional<ClaudeSession>(qint32 pid)> session;
        // How often the sessions of the agents with a held ask are read.
        std::chrono::milliseconds watchEvery {std::chrono::milliseconds(700)};
        std::chrono::milliseconds hold {std::chrono::seconds(86370)};
        std::chrono::milliseconds shortHold {std::chrono::seconds(590)};
        std::chrono::milliseconds subagentHold {std::chrono::seconds(60)};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // The clock of the hold times: it keeps counting while the computer is suspended.
        BootTimer::Clock bootClock = &BootTimer::bootClock;

        // Claude Code's own session files, and the process table.
        static Environment live();
    };

    struct Held {
        HookAsk hook;
        Member member;
        QString label; // the agent row's label when the ask was held
        std::shared_ptr<HookReplying> connection;
        QPointer<BootTimer> expiry; // counts time asleep too
        // When the request came to the store.
        std::chrono::steady_clock::time_point arrived;
        // When it was held, by the clock the session file's times are written in.
        QDateTime heldAt;
        // When the wait the session file showed for it began, once it was seen.
        std::optional<QDateTime> waitSince;
        bool sawWait = false;
    };

    // Least Claude Code versions whose question and plan requests are held,
    // and that get the day-long hold.
    static constexpr Version questionVersion {2, 1, 85};
    static constexpr Version planVersion {2, 1, 233};
    static constexpr Version dayHoldVersion {2, 1, 288};

    PendingAsks(Environment environment, std::function<QList<AgentRow>()> agents, std::function<bool()> offering,
        QObject* parent = nullptr);
    ~PendingAsks() override;

    // Called after every change of a member's asks: with the ask when one is
    // held, without one when one is removed.
    std::function<void(const Member&, const std::optional<HookAsk>&)> onChange
        = [](const Member&, const std::optional<HookAsk>&) {};

    // Holds the request, or closes its connection without a reply. The
    // future ends when it is decided.
    QFuture<void> receive(const HookRequest& request, std::shared_ptr<HookReplying> connection);
    // The first held ask of `member`.
    std::optional<RelayMessage::PendingAsk> current(const Member& member) const;
    // None when an answer `choice` to ask `askId` of `member` would be taken.
    std::optional<AnswerRefusal> check(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const;
    // Writes the decision for `choice` on the held connection.
    QFuture<AnswerResult> answer(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice);
    // Closes every held connection without a reply.
    QFuture<void> releaseAll();
    // The agent `member` started or ended a turn: its asks that came to the
    // store before `at` are no longer on its screen.
    void turnEvent(const Member& member, std::chrono::steady_clock::time_point at);
    // Reads the session files of the agents with a held ask now, and ends
    // every ask whose wait the file shows is over. The store does this on its
    // own every `watchEvery` while it holds an ask.
    QFuture<void> watch();
    // Whether what `session` says now shows that the wait of `entry` is over;
    // notes in `entry` a wait it shows.
    static bool movedOn(Held& entry, const ClaudeSession& session);

    const QList<Held>& held() const { return m_held; }

    // A fresh ask id: 16 random bytes in unpadded base64url (22 characters).
    static QString newID();
    // The first three integers of a dotted version ("2.1.85 (Claude Code)").
    static std::optional<Version> parse(const QString& version);
    // Whether a request for `tool` from Claude Code `version` may be held.
    static bool takes(const QString& tool, const std::optional<QString>& version);

    // The sessions named `sessionId` among the session files of `directory`;
    // one more pass after 0.1 s when none matched and a file did not parse.
    static QList<ClaudeSession> sessionsNamed(const QString& sessionId, const QString& directory);
    // Whether process `a` descends from `b`, at most 8 generations up.
    static bool descendsFrom(qint32 a, qint32 b);

private:
    struct Lookup {
        std::optional<ClaudeSession> session;
    };

    QFuture<void> finish(const QString& askId, std::optional<QByteArray> decision);
    // Ends every held ask of `member` that came before `at`.
    void endAsksOf(const Member& member, std::chrono::steady_clock::time_point at);
    void watchIfHolding();
    void close(const std::shared_ptr<HookReplying>& connection);
    qsizetype indexOf(const QString& askId) const;
    Held take(qsizetype index);

    Environment m_environment;
    std::function<QList<AgentRow>()> m_agents;
    std::function<bool()> m_offering;
    QList<Held> m_held;
    QTimer* m_watchTimer = nullptr;
    bool m_watching = false;
};

} // namespace pomarel
