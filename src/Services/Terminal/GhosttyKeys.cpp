/*
 * Types into a Ghostty terminal that is identified by what it shows, not by its tty: its working
 * folder and the first character of its title. send() checks the text and the agent's hold,
 * escapes the text with zig() and hands it to the script, which acts only on a single match that
 * also has the focus. Reading the screen is not offered, so screen() returns nothing.
 */
#include "Services/Terminal/GhosttyKeys.h"

#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

GhosttyKeys::GhosttyKeys(QString folder, std::optional<QString> tty, ProcessKey agent, CommandRunner run)
    : m_folder(std::move(folder))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

QString GhosttyKeys::zig(const QString& text)
{
    QString out;
    // Works on UTF-8 bytes, not characters: "é" becomes "\xc3\xa9", and a line break "\x0a".
    for (const char c : text.toUtf8()) {
        // Plain char may be signed, which would turn 0xc3 into a negative number; the unsigned
        // byte keeps the range test and the two hex digits right.
        const quint8 byte = quint8(c);
        if (byte == '\\')
            out += QStringLiteral("\\\\");
        else if (byte < 32 || byte > 126)
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(char(byte));
    }
    return out;
}

QString GhosttyKeys::script()
{
    // A title counts as an agent's when it starts with character 10035 or one from 10240 to 10495,
    // the Unicode braille patterns. Folders are compared without one trailing slash, so "/work/a/"
    // equals "/work/a", while "/" stays whole; "considering case" is needed because AppleScript
    // ignores case by default. Two terminals that both fit answer "notfound", since nothing here
    // could tell them apart. The one match must also be the focused terminal of the front window's
    // selected tab, or the answer is "notfocused".
    return KeyTerminals::scriptText({
        {0, "on isAgentTitle(pmTitle)"},
        {4, "if pmTitle is \"\" then return false"},
        {4, "set pmMark to id of character 1 of pmTitle"},
        {4, "return pmMark is 10035 or (pmMark \u2265 10240 and pmMark \u2264 10495)"},
        {0, "end isAgentTitle"},
        {0, ""},
        {0, "on withoutSlash(pmPath)"},
        {4, "if (length of pmPath) > 1 and pmPath ends with \"/\" then return text 1 thru -2 of pmPath"},
        {4, "return pmPath"},
        {0, "end withoutSlash"},
        {0, ""},
        {0, "on run argv"},
        {4, "if application id \"com.mitchellh.ghostty\" is not running then return \"notfound\""},
        {4, "set pmWanted to my withoutSlash(item 2 of argv)"},
        {4, "set pmFound to {}"},
        {4, "with timeout of 15 seconds"},
        {8, "tell application id \"com.mitchellh.ghostty\""},
        {12, "repeat with t in terminals"},
        {16, "set pmPath to my withoutSlash(working directory of t)"},
        {16, "considering case"},
        {20, "set pmHere to pmPath is pmWanted"},
        {16, "end considering"},
        {16, "if pmHere and my isAgentTitle(name of t) then set end of pmFound to (id of t)"},
        {12, "end repeat"},
        {12, "if (count of pmFound) is not 1 then return \"notfound\""},
        {12, "set pmId to item 1 of pmFound"},
        {12, "set pmFront to front window"},
        {12, "if (id of focused terminal of selected tab of pmFront) is not pmId then return \"notfocused\""},
        {12, "if (item 1 of argv) is \"find\" then return \"ok\" & linefeed & (name of pmFront)"},
        {12, "repeat with t in terminals"},
        {16, "if (id of t) is pmId then"},
        {20, "if (perform action (\"text:\" & (item 3 of argv)) on t) then return \"ok\""},
        {20, "return \"failed\""},
        {16, "end if"},
        {12, "end repeat"},
        {8, "end tell"},
        {4, "end timeout"},
        {4, "return \"notfound\""},
        {0, "end run"},
    });
}

std::optional<QString> GhosttyKeys::screen()
{
    // The screen would be read from the window's focused text area through
    // the desktop's accessibility interface, which is not offered here.
    return std::nullopt;
}

bool GhosttyKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    // An empty folder is refused because the script would compare it as it is and match a terminal
    // that reports no working directory.
    if (m_folder.isEmpty() || !typed || !KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    // A run without output compares unequal to "ok", so it gives false just like "notfound",
    // "notfocused" and "failed".
    return KeyTerminals::appleScript(m_run, script(), {QStringLiteral("send"), m_folder, zig(*typed)})
        == QLatin1String("ok");
}

} // namespace pomarel
