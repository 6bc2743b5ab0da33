#pragma once

#include "Model/ProcessKey.h"
#include "Platform/Task.h"
#include "Services/Mobile/PromptTargets.h"
#include "Shared/RelayMessage.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
struct AgentRow;
class TranscriptSessionActor;

// The phone's view of one agent's conversation: at most one is open at a
// time. Answers the phone's requests for older pages of the open
// conversation and for the skills its agent offers. Main thread only; files
// are read off it and every answer is checked against the conversation that
// is open when it comes back.
class PhoneConversations : public QObject {
    Q_OBJECT

public:
    struct Environment {
        // The skills and slash commands offered in `cwd`; called off the
        // main thread.
        std::function<QList<RelayMessage::Skill>(const std::optional<QString>& cwd)> skills;
        std::function<double()> now;
        // The adapter that types a prompt into a row's terminal, or why there
        // is none; main thread only.
        PromptValidator::ChooseAdapter target = PromptTargets();
        // The standard one: the user's home folder and the system clock.
        static Environment live();
    };

    // The open conversation.
    struct Open {
        QString id; // the phone's agent id
        QString token; // sent as "session"; empty while no transcript is found
        std::shared_ptr<TranscriptSessionActor> transcript; // none while no transcript is found
        ProcessKey member; // the agent followed
        // What types into the agent's terminal, as chosen when the
        // conversation started.
        PromptValidator::Target target = PromptBlock::noTerminal;
    };

    PhoneConversations(AppSettings& settings, Environment environment,
        std::function<std::optional<AgentRow>(const QString& phoneId)> agent,
        std::function<void(const RelayMessage&)> send, QObject* parent = nullptr);
    ~PhoneConversations() override;

    // Makes `conversation` the open one, ending any other.
    void open(Open conversation);
    // Ends the open conversation; nothing is sent.
    void close();
    const std::optional<Open>& current() const { return m_open; }

    // What types a prompt into `row`'s terminal: the open conversation's
    // choice when it follows that agent, else the environment's.
    PromptValidator::Target target(const AgentRow& row) const;

    // Answers with the page before the request's position, as one or more
    // history batches, or with one error history; nothing when the
    // conversation was closed or replaced while the page was read.
    Task<void> history(RelayMessage::GetHistory request);
    // Answers with the skills of the open conversation's agent; nothing for
    // any other agent, or with chat switched off.
    Task<void> skills(RelayMessage::GetSkills request);

private:
    void refuseHistory(const RelayMessage::GetHistory& request, const QString& code);

    AppSettings& m_settings;
    Environment m_environment;
    std::function<std::optional<AgentRow>(const QString&)> m_agent;
    std::function<void(const RelayMessage&)> m_send;
    std::optional<Open> m_open;
    // Grows with every open and close; a step that waited compares it.
    quint64 m_generation = 0;
};

} // namespace pomarel
