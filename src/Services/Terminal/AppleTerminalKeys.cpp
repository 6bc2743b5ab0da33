/*
 * Reads and presses keys in one Terminal tab, found by its tty. Both ways use the same script,
 * whose first argument picks the branch. For keys, the script only brings the tab's window to the
 * front; the presses themselves go through X11KeyEvents, so a refusal at any earlier step leaves
 * the terminal without input.
 */
#include "Services/Terminal/AppleTerminalKeys.h"

#include "Platform/X11KeyEvents.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

AppleTerminalKeys::AppleTerminalKeys(QString tty, ProcessKey agent, CommandRunner run)
    : m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

QString AppleTerminalKeys::script()
{
    // Exactly one tab must have the tty: two matches answer "notfound" just as none does. The tab
    // must also be the selected one of its window, even for "screen". The front branch answers in
    // four lines: "ok", the window's earlier index, its id and its name. An index of 3 means the
    // window stood third and has been moved to 1; "restore" takes that id and index to put it
    // back.
    return KeyTerminals::scriptText({
        {0, "on run argv"},
        {4, "if application id \"com.apple.Terminal\" is not running then return \"notfound\""},
        {4, "with timeout of 15 seconds"},
        {8, "tell application id \"com.apple.Terminal\""},
        {12, "if (item 1 of argv) is \"restore\" then"},
        {16, "set index of (window id ((item 2 of argv) as integer)) to ((item 3 of argv) as integer)"},
        {16, "return \"ok\""},
        {12, "end if"},
        {12, "set pmFound to {}"},
        {12, "repeat with w in windows"},
        {16, "repeat with t in tabs of w"},
        {20, "if tty of t is (item 2 of argv) then set end of pmFound to {contents of w, contents of t}"},
        {16, "end repeat"},
        {12, "end repeat"},
        {12, "if (count of pmFound) is not 1 then return \"notfound\""},
        {12, "set {pmWindow, pmTab} to item 1 of pmFound"},
        {12, "if not (selected of pmTab) then return \"notselected\""},
        {12, "-- `contents of` a variable is what it holds: the tab. Twice is the tab's text."},
        {12, "if (item 1 of argv) is \"screen\" then return \"ok\" & linefeed & (contents of contents of pmTab)"},
        {12, "if miniaturized of pmWindow then return \"minimized\""},
        {12, "-- Accessibility tells the key window by its name: no other window may have it."},
        {12, "set pmName to name of pmWindow"},
        {12, "if (count of (windows whose name is pmName)) is not 1 then return \"ambiguous\""},
        {12, "set pmIndex to index of pmWindow"},
        {12, "if pmIndex is not 1 then set index of pmWindow to 1"},
        {12, "return \"ok\" & linefeed & pmIndex & linefeed & (id of pmWindow) & linefeed & pmName"},
        {8, "end tell"},
        {4, "end timeout"},
        {0, "end run"},
    });
}

std::optional<QString> AppleTerminalKeys::screen()
{
    return KeyTerminals::scriptedScreen(m_run, script(), m_agent, m_tty);
}

bool AppleTerminalKeys::send(const QString& text)
{
    // Text that is not made of keys alone, or an agent that no longer holds the tty, ends the send
    // before the script runs, so no window is raised for nothing.
    const std::optional<QStringList> keys = KeyTerminals::keyOnly(text);
    if (!keys || !KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    // The script does not test for the word "front": whatever is neither "restore" nor "screen"
    // takes this branch.
    const std::optional<QString> output = KeyTerminals::appleScript(m_run, script(), {QStringLiteral("front"), m_tty});
    // Only the first line is compared, since the window's details follow it. "ambiguous",
    // "minimized", "notselected" and "notfound" all stop here, before a key is pressed.
    if (!output || output->split(QLatin1Char('\n')).value(0) != QLatin1String("ok"))
        return false;
    // Keys go to the window of the agent's terminal, checked to be the active
    // window before each key.
    return X11KeyEvents::press(*keys, m_agent.pid);
}

} // namespace pomarel
