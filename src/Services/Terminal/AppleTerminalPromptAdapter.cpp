/*
 * Sends a prompt to a Terminal tab in a single script run that finds the tab by its tty, wraps the
 * text as a bracketed paste and submits it. Since paste and submit cannot be parted here, send()
 * does its checks up front: the tty's form, then the caller's confirmation, then the agent's hold
 * on the terminal. The script's answer becomes the result through AppleScript::outcome().
 */
#include "Services/Terminal/AppleTerminalPromptAdapter.h"

#include "Model/TerminalLocator.h"
#include "Services/Terminal/AppleScript.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/PromptTool.h"

namespace pomarel {

// script() is static and uses no member, so it can be called here while the base class is still to
// be built.
AppleTerminalPromptAdapter::AppleTerminalPromptAdapter(
    QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked)
    : ScriptedPromptAdapter(script(), std::move(tty), agent, std::move(run), std::move(isLocked))
{ }

const QString& AppleTerminalPromptAdapter::script()
{
    // The first tab whose tty matches is used and ends both loops by returning. Any command other
    // than "find" and "screen" reaches "do script", which needs the text as argument 3. When no
    // tab matches, the final "notfound" becomes `noTerminal` in outcome().
    static const QString text = AppleScript::pastedHandler()
        + QStringLiteral("on run argv\n"
                         "    with timeout of 15 seconds\n"
                         "        tell application id \"com.apple.Terminal\"\n"
                         "            repeat with w in windows\n"
                         "                repeat with t in tabs of w\n"
                         "                    if tty of t is (item 2 of argv) then\n"
                         "                        if (item 1 of argv) is \"find\" then return \"ok\"\n"
                         "                        -- `contents of` a loop variable is the tab itself, not its text.\n"
                         "                        if (item 1 of argv) is \"screen\" then return history of t\n"
                         "                        do script (my pasted(item 3 of argv)) in t\n"
                         "                        return \"ok\"\n"
                         "                    end if\n"
                         "                end repeat\n"
                         "            end repeat\n"
                         "        end tell\n"
                         "    end timeout\n"
                         "    return \"notfound\"\n"
                         "end run\n");
    return text;
}

std::optional<PromptBlock> AppleTerminalPromptAdapter::send(const QString& text, const Confirm& confirm) const
{
    // A malformed tty is turned away first, so the caller is not asked to confirm a prompt that
    // has nowhere to go.
    if (!TerminalLocator::isValidTTY(m_target))
        return PromptBlock::noTerminal;
    // This is the last chance to stop: there is no separate "enter" step, as in
    // AppleScript::pasteAndSubmit(), that a later refusal could hold back.
    if (const auto reason = confirm())
        return reason;
    // The paste submits at once, so the agent must hold its tab right now.
    if (!KeyTerminals::agentHolds(m_agent, m_target))
        return PromptBlock::noTerminal;
    return AppleScript::outcome(
        script(), {QStringLiteral("send"), m_target, PromptTool::typable(text)}, m_run, m_isLocked);
}

} // namespace pomarel
