/*
 * Reads and types into one iTerm2 session picked by its tty. Both operations run the same script
 * with a different first argument, after checking that the agent still holds the tty. The script's
 * refusals come back as ordinary text, so callers must compare the answer with "ok" and not merely
 * test that there is one.
 */
#include "Services/Terminal/ITermKeys.h"

#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

ITermKeys::ITermKeys(QString tty, ProcessKey agent, CommandRunner run)
    : m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

// The running test stands before the tell block because addressing an application can launch it.
// Zero matches and several matches both give "notfound". The session count covers every tab of the
// window and includes the session itself, so 1 means it is alone; two tabs of one session each
// give 2 and "shared". Only "screen" is tested by name, and any other command writes argument 3.
QString ITermKeys::script()
{
    return KeyTerminals::scriptText({
        {0, "on run argv"},
        {4, "if application id \"com.googlecode.iterm2\" is not running then return \"notfound\""},
        {4, "with timeout of 15 seconds"},
        {8, "tell application id \"com.googlecode.iterm2\""},
        {12, "set pmFound to {}"},
        {12, "set pmWindows to {}"},
        {12, "repeat with w in windows"},
        {16, "repeat with t in tabs of w"},
        {20, "repeat with s in sessions of t"},
        {24, "if tty of s is (item 2 of argv) then"},
        {28, "set end of pmFound to s"},
        {28, "set end of pmWindows to (contents of w)"},
        {24, "end if"},
        {20, "end repeat"},
        {16, "end repeat"},
        {12, "end repeat"},
        {12, "if (count of pmFound) is not 1 then return \"notfound\""},
        {12, "set pmSession to item 1 of pmFound"},
        {12, "-- Broadcast Input would send the keys to the window's other sessions as well."},
        {12, "set pmOthers to 0"},
        {12, "repeat with t in tabs of (item 1 of pmWindows)"},
        {16, "set pmOthers to pmOthers + (count of sessions of t)"},
        {12, "end repeat"},
        {12, "if pmOthers is not 1 then return \"shared\""},
        {12, "if (item 1 of argv) is \"screen\" then return \"ok\" & linefeed & (contents of pmSession)"},
        {12, "tell pmSession to write text (item 3 of argv) newline NO"},
        {12, "return \"ok\""},
        {8, "end tell"},
        {4, "end timeout"},
        {0, "end run"},
    });
}

std::optional<QString> ITermKeys::screen()
{
    return KeyTerminals::scriptedScreen(m_run, script(), m_agent, m_tty);
}

bool ITermKeys::send(const QString& text)
{
    // Text that may not be typed is refused before the agent is looked up or a script is run.
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    // "newline NO" adds no line end, so a return is typed only when the text itself is that key.
    // "notfound" and "shared" both count as failure here.
    return KeyTerminals::appleScript(m_run, script(), {QStringLiteral("send"), m_tty, *typed}) == QLatin1String("ok");
}

} // namespace pomarel
