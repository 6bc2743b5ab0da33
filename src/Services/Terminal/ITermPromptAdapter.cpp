/*
 * Delivers a prompt to the iTerm2 session with a given tty, using one script for finding, reading,
 * pasting and submitting. The tty is the base class's target and the script's second argument.
 * Sending checks the form of the tty, then hands the script, the confirmation and a check of the
 * agent to the shared paste-and-submit routine.
 */
#include "Services/Terminal/ITermPromptAdapter.h"

#include "Model/TerminalLocator.h"
#include "Services/Terminal/AppleScript.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

ITermPromptAdapter::ITermPromptAdapter(QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked)
    : ScriptedPromptAdapter(script(), std::move(tty), agent, std::move(run), std::move(isLocked))
{ }

const QString& ITermPromptAdapter::script()
{
    // The handler comes first in the source and is called with "my", because inside a tell block a
    // plain call would be addressed to the application. The first session with a matching tty
    // answers and ends the search. Unlike the script in ITermKeys, "screen" returns the contents
    // with no "ok" line before them. A command other than "find", "screen" or "paste" writes an
    // empty text, whose default line end submits the prompt.
    static const QString text = AppleScript::pastedHandler()
        + QStringLiteral("on run argv\n"
                         "    with timeout of 15 seconds\n"
                         "        tell application id \"com.googlecode.iterm2\"\n"
                         "            repeat with w in windows\n"
                         "                repeat with t in tabs of w\n"
                         "                    repeat with s in sessions of t\n"
                         "                        if tty of s is (item 2 of argv) then\n"
                         "                            if (item 1 of argv) is \"find\" then return \"ok\"\n"
                         "                            if (item 1 of argv) is \"screen\" then return contents of s\n"
                         "                            if (item 1 of argv) is \"paste\" then\n"
                         "                                tell s to write text (my pasted(item 3 of argv)) newline NO\n"
                         "                            else\n"
                         "                                tell s to write text \"\"\n"
                         "                            end if\n"
                         "                            return \"ok\"\n"
                         "                        end if\n"
                         "                    end repeat\n"
                         "                end repeat\n"
                         "            end repeat\n"
                         "        end tell\n"
                         "    end timeout\n"
                         "    return \"notfound\"\n"
                         "end run\n");
    return text;
}

std::optional<PromptBlock> ITermPromptAdapter::send(const QString& text, const Confirm& confirm) const
{
    // A malformed tty ends here as a missing terminal, before any script is started.
    if (!TerminalLocator::isValidTTY(m_target))
        return PromptBlock::noTerminal;
    // The tty is part of the check, so an agent that has moved to another terminal does not pass
    // it.
    return AppleScript::pasteAndSubmit(
        script(), m_target, text, confirm, [this] { return KeyTerminals::agentHolds(m_agent, m_target); }, m_run,
        m_isLocked);
}

} // namespace pomarel
