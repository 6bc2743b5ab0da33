#pragma once

#include "Model/AgentRow.h"
#include "Model/PromptBlock.h"
#include "Platform/Task.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/PromptValidator.h"
#include "Services/Terminal/PromptAdapter.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;

// Types the text the user wrote on the phone into a Claude Code agent's
// terminal, as if it had been typed at this computer. Every prompt passes the
// chat and prompt switches, the request gate and a fresh reading of the
// agent's session and the text's own check (a text holding escape sequences
// or control characters is refused, never typed as another text), and is
// checked again on the typing thread, before it is pasted and before
// it is submitted. It is reported typed only once the agent took it (its
// turn started or its input line emptied), as an agent may keep a pasted
// text in its input line; each gets exactly one promptResult. Main thread
// only; the reading and the typing run off it.
class PhonePrompts : public QObject {
    Q_OBJECT

public:
    struct Environment {
        // Reads the agent's Claude Code session and Orca pane; its readers
        // run on worker threads.
        WaitProbe probe;
        // Whether the process that started in that second still runs; called
        // on worker threads too.
        std::function<bool(qint32 pid, quint64 startSec)> alive;
        std::function<QDateTime()> now;
        // How long a submitted prompt may take to leave the agent's input
        // line, and how often the line is read meanwhile.
        std::chrono::milliseconds submitWait {std::chrono::seconds(8)};
        std::chrono::milliseconds submitEvery {std::chrono::milliseconds(200)};

        // Claude Code's session files, the shared Orca reader, /proc and the
        // system clock.
        static Environment live();
    };

    // One prompt that was typed, or whose typing failed.
    struct Sent {
        QString label; // the agent's
        QString text; // as it was typed: line ends normalised
        std::optional<PromptBlock> problem; // why it was not typed; nothing when it was
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    // `agent`: the agent behind a phone id; `target`: the terminal adapter
    // that types into an agent, or why there is none (main thread);
    // `send`: sends one message to the phone.
    PhonePrompts(AppSettings& settings, Environment environment,
        std::function<std::optional<AgentRow>(const QString& phoneId)> agent, PromptValidator::ChooseAdapter target,
        std::function<void(const RelayMessage&)> send, QObject* parent = nullptr);

    // Told of every prompt whose typing was tried (the bridge logs it);
    // never of one refused before.
    std::function<void(const Sent&)> onPrompt = [](const Sent&) {};

    // Answers `request` with one promptResult: refused, typed (queued behind
    // a busy agent or not), or failed while typing.
    Task<void> prompt(RelayMessage::Prompt request);

    // The last check, made on the typing thread before the text is pasted
    // and again before it is submitted: the agent's process still runs, its session file is still
    // the row's session and shows no dialog, and its Orca pane does not wait
    // for the user.
    static PromptAdapter::Confirm confirmation(const AgentRow& row, const Environment& environment);

private:
    void answer(const QString& requestId, std::optional<PromptBlock> problem, bool queued);

    AppSettings& m_settings;
    Environment m_environment;
    std::function<std::optional<AgentRow>(const QString&)> m_agent;
    PromptValidator::ChooseAdapter m_target;
    std::function<void(const RelayMessage&)> m_send;
    PromptValidator m_validator;
    // The phone ids of agents whose prompt is being typed now.
    QSet<QString> m_typing;
};

} // namespace pomarel
