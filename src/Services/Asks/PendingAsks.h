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
// away (the user answered in the terminal) or when all are released; an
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
    void close(const std::shared_ptr<HookReplying>& connection);
    qsizetype indexOf(const QString& askId) const;
    Held take(qsizetype index);

    Environment m_environment;
    std::function<QList<AgentRow>()> m_agents;
    std::function<bool()> m_offering;
    QList<Held> m_held;
};

} // namespace pomarel
