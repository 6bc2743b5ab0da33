#pragma once

#include "Model/PromptBlock.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace pomarel {

// Runs the AppleScripts that drive terminal apps through osascript. The
// script travels as one "-e" argument and every piece of variable data as a
// separate argument after "--", so no outside text ever becomes script
// source. Where there is no osascript (Linux), every run fails with
// `sendFailed`: the caller's "tool missing" road.
namespace AppleScript {

// The script handler `pasted(pmText)` that wraps a text in the bracketed-paste
// markers, shared by the scripts that paste.
const QString& pastedHandler();

// The osascript program, when this system has one.
std::optional<QString> osascript();

// The arguments osascript gets: "-e", the script, "--", then `arguments`.
QStringList commandLine(const QString& script, const QStringList& arguments);

// The script's answer, trimmed, or why it failed: `automationDenied` when the
// user has not let Pomarel control the app, `macLocked` when the screen is
// locked (`isLocked`, by default the login session's lock), otherwise
// `sendFailed`.
std::variant<QString, PromptBlock> run(const QString& script, const QStringList& arguments, const CommandRunner& runner,
    const std::function<bool()>& isLocked);

// Runs a terminal app's script and reads its answer: "ok" is success,
// "ambiguous" `ambiguousTerminal`, any other answer `noTerminal`; a failed
// run gives its own reason.
std::optional<PromptBlock> outcome(const QString& script, const QStringList& arguments, const CommandRunner& runner,
    const std::function<bool()>& isLocked);

// Pastes `text` with the script's "paste" command into the terminal it finds
// by `handle`, leaves the terminal a moment to take it, asks `confirm`, and
// submits with the "enter" command. `holds` must say the agent still holds its
// terminal before each of the two steps. A reason from any step ends it; after
// the paste the text stays typed but unsubmitted.
std::optional<PromptBlock> pasteAndSubmit(const QString& script, const QString& handle, const QString& text,
    const PromptAdapter::Confirm& confirm, const std::function<bool()>& holds, const CommandRunner& runner,
    const std::function<bool()>& isLocked);

// The last lines of the terminal the script finds by `handle` (its "screen"
// command); nothing when the script fails or answers "notfound".
std::optional<QString> screenTail(
    const QString& script, const QString& handle, const CommandRunner& runner, const std::function<bool()>& isLocked);

} // namespace AppleScript

} // namespace pomarel
