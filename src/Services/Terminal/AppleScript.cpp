/*
 * Runs scripts through osascript with a runner the caller supplies, and turns exit status, error
 * text and printed answer into either a text or a PromptBlock. run() is the base: outcome() reads
 * its answer as a result word, and screenTail() cuts it to the last lines. pasteAndSubmit() chains
 * two outcome() calls, "paste" and then "enter", with fresh checks between them.
 */
#include "Services/Terminal/AppleScript.h"

#include "Platform/ScreenLock.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/PromptTool.h"

#include <thread>

namespace pomarel::AppleScript {

const QString& pastedHandler()
{
    // Character 27 is ESC. A program that has bracketed paste on takes what stands between the two
    // markers as one paste, so a line break inside it does not act as Enter.
    static const QString text = QStringLiteral("on pasted(pmText)\n"
                                               "    set pmEscape to character id 27\n"
                                               "    return pmEscape & \"[200~\" & pmText & pmEscape & \"[201~\"\n"
                                               "end pasted\n");
    return text;
}

std::optional<QString> osascript()
{
    return ToolPaths::find(Tool::Osascript);
}

QStringList commandLine(const QString& script, const QStringList& arguments)
{
    // Without the "--", an argument that begins with "-" could be read as an option of osascript
    // and never reach the script's argv.
    return QStringList {QStringLiteral("-e"), script, QStringLiteral("--")} + arguments;
}

std::variant<QString, PromptBlock> run(const QString& script, const QStringList& arguments, const CommandRunner& runner,
    const std::function<bool()>& isLocked)
{
    const auto tool = osascript();
    if (!tool)
        return PromptBlock::sendFailed;
    const auto result = runner(*tool, commandLine(script, arguments), std::nullopt);
    if (!result)
        return PromptBlock::sendFailed;
    if (result->status != 0) {
        const QString errors = QString::fromUtf8(result->errors);
        // The error number is matched with its parentheses, which does not depend on the wording
        // of the message around it.
        if (errors.contains(u"(-1743)") || errors.contains(u"(-10004)"))
            return PromptBlock::automationDenied;
        // The lock is asked about only after a run has failed for another reason than denied
        // control, so a script that works on a locked screen still counts as a success.
        if (isLocked ? isLocked() : ScreenLock::isLocked())
            return PromptBlock::macLocked;
        return PromptBlock::sendFailed;
    }
    // osascript ends its output with a line break; left in place, it would make the comparison
    // with "ok" in outcome() fail.
    return QString::fromUtf8(result->output).trimmed();
}

std::optional<PromptBlock> outcome(const QString& script, const QStringList& arguments, const CommandRunner& runner,
    const std::function<bool()>& isLocked)
{
    const auto answer = run(script, arguments, runner, isLocked);
    if (const auto* block = std::get_if<PromptBlock>(&answer))
        return *block;
    const QString& text = std::get<QString>(answer);
    if (text == u"ok")
        return std::nullopt;
    if (text == u"ambiguous")
        return PromptBlock::ambiguousTerminal;
    // "notfound" ends here, and so does an empty answer from a script that exited with 0.
    return PromptBlock::noTerminal;
}

std::optional<PromptBlock> pasteAndSubmit(const QString& script, const QString& handle, const QString& text,
    const PromptAdapter::Confirm& confirm, const std::function<bool()>& holds, const CommandRunner& runner,
    const std::function<bool()>& isLocked)
{
    if (!holds())
        return PromptBlock::noTerminal;
    if (const auto reason
        = outcome(script, {QStringLiteral("paste"), handle, PromptTool::typable(text)}, runner, isLocked))
        return reason;
    std::this_thread::sleep_for(PromptTool::settle);
    // Asked after the pause, not before it, because the dialog or the terminal's foreground
    // process may have changed while the paste settled.
    if (const auto reason = confirm())
        return reason;
    if (!holds())
        return PromptBlock::noTerminal;
    return outcome(script, {QStringLiteral("enter"), handle}, runner, isLocked);
}

std::optional<QString> screenTail(
    const QString& script, const QString& handle, const CommandRunner& runner, const std::function<bool()>& isLocked)
{
    const auto answer = run(script, {QStringLiteral("screen"), handle}, runner, isLocked);
    const auto* text = std::get_if<QString>(&answer);
    if (!text || *text == u"notfound")
        return std::nullopt;
    return PromptTool::tail(*text, PromptTool::screenLines);
}

} // namespace pomarel::AppleScript
