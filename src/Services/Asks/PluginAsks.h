#pragma once

#include "Model/AgentRow.h"
#include "Platform/BootTimer.h"
#include "Services/Processes/AgentController.h"
#include "Services/Asks/AnswerRules.h"
#include "Services/Hooks/HookReplying.h"
#include "Services/Asks/PluginAsk.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

// Permission requests and questions of agent plugins held open for an answer
// from the phone. The agent's own dialog stays up all the time: when it is
// answered there first, the plugin ends its connection and the ask is gone.
// Main thread only.
class PluginAsks : public QObject {
    Q_OBJECT

public:
    using Member = AgentController::Member;

    struct Environment {
        std::chrono::milliseconds hold {std::chrono::hours(24)}; // longest hold of one ask
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // The clock of the hold time: it keeps counting while the computer is suspended.
        BootTimer::Clock bootClock = &BootTimer::bootClock;
    };

    struct Held {
        PluginAsk plugin;
        Member member;
        QString label; // the agent row's label when the ask was taken
        std::shared_ptr<HookReplying> connection;
        QPointer<BootTimer> expiry; // counts time asleep too
    };

    explicit PluginAsks(Environment environment, QObject* parent = nullptr);
    ~PluginAsks() override;

    // Whether a phone may be offered asks now.
    std::function<bool()> offering = [] { return false; };
    // Told when an agent's held ask begins (with the ask) or ends (without).
    std::function<void(const Member&, const std::optional<RelayMessage::PendingAsk>&)> onChange
        = [](const Member&, const std::optional<RelayMessage::PendingAsk>&) {};

    // Holds a plugin's ask, or closes its connection without a reply.
    void receive(
        const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection);
    std::optional<RelayMessage::PendingAsk> current(const Member& member) const;
    bool holds(const QString& askId) const;
    std::optional<AnswerRefusal> check(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const;
    // Delivers the reply and waits for the plugin's acknowledgement.
    QFuture<AnswerResult> answer(
        const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice);
    // Lets every held ask go to the terminal.
    void releaseAll();

    const QList<Held>& held() const { return m_held; }

private:
    void letGo(const AgentHookEvent& event, const std::optional<QString>& reason,
        const std::shared_ptr<HookReplying>& connection);
    void finish(const QString& askId);
    qsizetype indexOf(const QString& askId) const;
    Held take(qsizetype index);

    Environment m_environment;
    QList<Held> m_held;
};

} // namespace pomarel
