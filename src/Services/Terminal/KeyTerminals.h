#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

namespace pomarel {
struct AgentRow;
}

namespace pomarel::KeyTerminals {

// The arrow keys' sequences: up, down, right, left.
inline const std::array<QString, 4> arrows {
    QStringLiteral("\x1b[A"), QStringLiteral("\x1b[B"), QStringLiteral("\x1b[C"), QStringLiteral("\x1b[D")};

// Cuts `text` into keys, front to back: an arrow sequence, a digit, escape,
// carriage return or tab. Nothing when the text holds anything else or is
// empty.
std::optional<QStringList> keyOnly(const QString& text);

// What a terminal's send() types for `text`: the text unchanged when it is
// made of keys; otherwise, when the terminal takes text, the text cleaned of
// control characters and escape sequences and capped; nothing when nothing
// may be typed.
std::optional<QString> typable(const QString& text, bool takesText);

// Whether the terminal still belongs to `agent`: the agent runs and holds its
// terminal's foreground, and that terminal is `tty` when one is given (an
// invalid tty never belongs to anyone). Every key terminal asks it before each
// read and each send.
bool agentHolds(const ProcessKey& agent, const std::optional<QString>& tty);

// Success of a command run: it ran and exited with 0.
bool succeeded(const std::optional<ProcessRunner::Result>& result);
// The output of a successful run as UTF-8 text; nothing otherwise, or when
// the output is not valid UTF-8.
std::optional<QString> outputText(const std::optional<ProcessRunner::Result>& result);

// Runs an AppleScript `source` with `arguments` after "--" (never spliced into
// the source) and gives its output trimmed of white space; nothing when the
// script did not run or failed. There is no AppleScript here: osascript is
// never found, and callers take their "tool missing" road.
std::optional<QString> appleScript(const CommandRunner& run, const QString& source, const QStringList& arguments);
// The screen text a terminal's script gives for its "screen" command and the
// agent's `tty` ("ok", a line feed, then the text); nothing unless the agent
// still holds that terminal and the script succeeded.
std::optional<QString> scriptedScreen(
    const CommandRunner& run, const QString& source, const ProcessKey& agent, const QString& tty);
// Script lines, each (indent, text), joined with line feeds.
QString scriptText(std::initializer_list<std::pair<int, const char*>> lines);

// The terminal tools installed here, each only at its fixed paths.
struct Tools {
    std::optional<QString> orca;
    std::optional<QString> tmux;
    QStringList screen; // every GNU screen found, in probe order
    std::optional<QString> zellij;
    std::optional<QString> wezterm;
    std::optional<QString> kitty;

    // The tools as last probed, probed again when the last probe is a minute
    // old, so a tool installed or removed shows within a minute. Any thread.
    static Tools installed();
    // Probes now.
    static Tools look();

    bool operator==(const Tools&) const = default;
};

// The full path of `row`'s terminal device ("/dev/pts/3"); nothing when
// the row has none or it fails its check.
std::optional<QString> devicePath(const AgentRow& row);

// The key terminal for `row`'s terminal, among all agent rows listed now;
// nothing when that terminal cannot be driven (no locator, a tool missing, a
// handle or tty that fails its check, a Ghostty folder shared by another
// Claude Code agent, or a terminal application known only by name).
std::shared_ptr<KeyTerminal> resolve(
    const AgentRow& row, const QList<AgentRow>& among, const Tools& tools, const CommandRunner& run);

// A command runner over ProcessRunner that ends a command after `timeout`.
CommandRunner runner(std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace pomarel::KeyTerminals
