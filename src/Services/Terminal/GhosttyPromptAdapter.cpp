/*
 * Finds one Ghostty terminal by its working folder and title, then types a prompt into it through
 * AppleScript. The folder goes to the base class as the target and comes back to the script as its
 * second argument on each call. The script keeps nothing between calls, so each command repeats
 * the whole search and can fail where an earlier one succeeded.
 */
#include "Services/Terminal/GhosttyPromptAdapter.h"

#include "Services/Terminal/AppleScript.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

GhosttyPromptAdapter::GhosttyPromptAdapter(
    QString folder, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked)
    : ScriptedPromptAdapter(script(), std::move(folder), agent, std::move(run), std::move(isLocked))
{ }

// The text is built on the first call and shared afterwards, so the returned reference stays
// valid. Being static, it can also be called in the constructor before the base class exists.
const QString& GhosttyPromptAdapter::script()
{
    // An empty title is refused first, since taking its first character would raise an error. A
    // title passes when that character's code is 10035 or lies from 10240 to 10495. Both folders
    // lose one trailing slash before they are compared, so "/a/" equals "/a" while "/" stays
    // whole. AppleScript ignores case by default, hence the considering block. One match is
    // required: none gives "notfound", two give "ambiguous". Any command other than "find" and
    // "paste" presses enter.
    static const QString text = QStringLiteral(
        "on isAgentTitle(pmTitle)\n"
        "    if pmTitle is \"\" then return false\n"
        "    set pmMark to id of character 1 of pmTitle\n"
        "    return pmMark is 10035 or (pmMark \u2265 10240 and pmMark \u2264 10495)\n"
        "end isAgentTitle\n"
        "\n"
        "on withoutSlash(pmPath)\n"
        "    if (length of pmPath) > 1 and pmPath ends with \"/\" then return text 1 thru -2 of pmPath\n"
        "    return pmPath\n"
        "end withoutSlash\n"
        "\n"
        "on run argv\n"
        "    set pmWanted to my withoutSlash(item 2 of argv)\n"
        "    set pmFound to {}\n"
        "    with timeout of 15 seconds\n"
        "        tell application id \"com.mitchellh.ghostty\"\n"
        "            repeat with t in terminals\n"
        "                set pmPath to my withoutSlash(working directory of t)\n"
        "                considering case\n"
        "                    set pmHere to pmPath is pmWanted\n"
        "                end considering\n"
        "                if pmHere and my isAgentTitle(name of t) then set end of pmFound to (id of t)\n"
        "            end repeat\n"
        "            if (count of pmFound) is 0 then return \"notfound\"\n"
        "            if (count of pmFound) > 1 then return \"ambiguous\"\n"
        "            if (item 1 of argv) is \"find\" then return \"ok\"\n"
        "            repeat with t in terminals\n"
        "                if (id of t) is (item 1 of pmFound) then\n"
        "                    if (item 1 of argv) is \"paste\" then\n"
        "                        input text (item 3 of argv) to t\n"
        "                    else\n"
        "                        send key \"enter\" to t\n"
        "                    end if\n"
        "                    return \"ok\"\n"
        "                end if\n"
        "            end repeat\n"
        "        end tell\n"
        "    end timeout\n"
        "    return \"notfound\"\n"
        "end run\n");
    return text;
}

std::optional<PromptBlock> GhosttyPromptAdapter::send(const QString& text, const Confirm& confirm) const
{
    // The check is passed as a callable, so it reads the agent's state when it is called. It names
    // no tty because this adapter knows only a folder.
    return AppleScript::pasteAndSubmit(
        script(), m_target, text, confirm, [this] { return KeyTerminals::agentHolds(m_agent, std::nullopt); }, m_run,
        m_isLocked);
}

} // namespace pomarel
