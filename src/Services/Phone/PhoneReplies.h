#pragma once

#include "Model/AgentRow.h"
#include "Platform/Task.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Asks/TerminalInput.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;
class MobileBridge;

// Approves or denies an agent's permission prompt at the phone's request by
// pressing the prompt's key in the agent's Orca pane. Every reply passes the
// switch and the reply gate, is checked afresh just before a key is pressed,
// and gets one replyResult; what was done goes to the reply log and to the
// user as an alert.
class PhoneReplies : public QObject {
    Q_OBJECT

public:
    // Called on a worker thread just before typing: nothing to go ahead,
    // otherwise the code or text to answer instead.
    using Confirm = std::function<std::optional<QString>()>;
    // Types `input` into the Orca pane `handle` after `confirm` allowed it;
    // the future gives the error text, or nothing once typed.
    using SendToTerminal = std::function<QFuture<std::optional<QString>>(
        const QString& handle, const TerminalInput& input, const Confirm& confirm)>;

    PhoneReplies(MobileBridge& bridge, AppSettings& settings, QObject* parent = nullptr);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Reads what an agent waits for; its readers run on worker threads.
    WaitProbe probe = WaitProbe::standard();
    SendToTerminal sendToTerminal = &PhoneReplies::orcaSend;

    // Answers `reply` with one replyResult.
    Task<void> handle(RelayMessage::Reply reply);

    // Types through Orca's command-line tool: "Orca not found" when it is not
    // installed; otherwise, off the main thread, `confirm`'s answer when it
    // gives one, else the tool's error or nothing.
    static QFuture<std::optional<QString>> orcaSend(
        const QString& handle, const TerminalInput& input, const Confirm& confirm);

    // The check made just before the keys are pressed: the agent's process
    // still holds its terminal (same start second, its group in the
    // foreground), else "no_terminal"; it still waits on a permission prompt
    // and `input` is keys, else "not_permission". Blocks while it reads.
    static std::optional<QString> recheck(const AgentRow& row, const WaitProbe& probe, const TerminalInput& input);

private:
    MobileBridge& m_bridge;
    AppSettings& m_settings;
};

} // namespace pomarel
