/*
 * Turns an agent row into an object that can read and type into its terminal, and holds the checks
 * and helpers those objects share. The row's locator selects the class, and the probed tool paths
 * and validated identifiers decide whether it can be built. Its sends then filter their text
 * through typable(), and agentHolds() ties the terminal to a live process. Failures are reported
 * as an empty value or false, without a reason.
 */
#include "Services/Terminal/KeyTerminals.h"

#include "Model/AgentRow.h"
#include "Model/TerminalLocator.h"
#include "Platform/ScreenLock.h"
#include "Platform/TerminalForeground.h"
#include "Platform/ToolPaths.h"
#include "Services/Agents/OrcaCLI.h"
#include "Services/Terminal/AppleScript.h"
#include "Services/Terminal/AppleTerminalKeys.h"
#include "Services/Terminal/GNUScreenKeys.h"
#include "Services/Terminal/GhosttyKeys.h"
#include "Services/Terminal/ITermKeys.h"
#include "Services/Terminal/KittyKeys.h"
#include "Services/Terminal/OrcaKeys.h"
#include "Services/Terminal/TmuxKeys.h"
#include "Services/Terminal/TypedText.h"
#include "Services/Terminal/WezTermKeys.h"
#include "Services/Terminal/ZellijKeys.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::KeyTerminals {

// Accepts the text only as a whole: "1", an up arrow and a return give three keys, while "1a"
// gives nothing, not the key "1".
std::optional<QStringList> keyOnly(const QString& text)
{
    QStringList keys;
    qsizetype i = 0;
    while (i < text.size()) {
        bool arrow = false;
        // Arrows are tried before single characters because each begins with escape, itself a
        // valid key. Taken alone, the escape would leave "[", which is refused.
        for (const QString& sequence : arrows) {
            if (QStringView(text).mid(i).startsWith(sequence)) {
                keys.append(sequence);
                i += sequence.size();
                arrow = true;
                break;
            }
        }
        if (arrow)
            continue;
        const char16_t c = text[i].unicode();
        if (!((c >= u'0' && c <= u'9') || c == 0x1b || c == u'\r' || c == u'\t'))
            return std::nullopt;
        keys.append(QString(QChar(c)));
        ++i;
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

std::optional<QString> typable(const QString& text, bool takesText)
{
    // Keys must be recognised before cleaning, which removes control characters and would lose an
    // escape or a return.
    if (keyOnly(text))
        return text;
    if (!takesText)
        return std::nullopt;
    // Cleaning can leave nothing, and an empty result is refused so that no empty send is reported
    // as a success.
    QString cleaned = TypedText::clean(text);
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

// Without a tty only the agent's own hold on its terminal is tested. The start time goes with the
// pid because a pid can be reused by a later process.
bool agentHolds(const ProcessKey& agent, const std::optional<QString>& tty)
{
    if (tty && !TerminalLocator::isValidTTY(*tty))
        return false;
    return TerminalForeground::holds(agent.pid, agent.startSec, tty);
}

bool succeeded(const std::optional<ProcessRunner::Result>& result)
{
    return result && result->status == 0;
}

std::optional<QString> outputText(const std::optional<ProcessRunner::Result>& result)
{
    if (!succeeded(result))
        return std::nullopt;
    // Stateless decoding makes a character cut off at the end of the output an error instead of
    // waiting for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the decoding, so it must come before hasError() is asked.
    QString text = utf8.decode(result->output);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> appleScript(const CommandRunner& run, const QString& source, const QStringList& arguments)
{
    // The result holds either the script's answer or a reason for the block; the reason is dropped
    // here. The lock state is passed as a callable, so it is read when asked for.
    const std::variant<QString, PromptBlock> result
        = AppleScript::run(source, arguments, run, [] { return ScreenLock::isLocked(); });
    if (const QString* answer = std::get_if<QString>(&result))
        return *answer;
    return std::nullopt;
}

std::optional<QString> scriptedScreen(
    const CommandRunner& run, const QString& source, const ProcessKey& agent, const QString& tty)
{
    if (!agentHolds(agent, tty))
        return std::nullopt;
    const std::optional<QString> output = appleScript(run, source, {QStringLiteral("screen"), tty});
    // The prefix separates screen text from refusals such as "notfound". It is three characters
    // long, so "ok\nabc" gives "abc"; a bare "ok" counts as no screen.
    if (!output || !output->startsWith(QLatin1String("ok\n")))
        return std::nullopt;
    return output->mid(3);
}

QString scriptText(std::initializer_list<std::pair<int, const char*>> lines)
{
    QStringList text;
    // The pair (4, "end timeout") becomes that line behind four spaces. No line feed follows the
    // last line.
    for (const auto& [indent, line] : lines)
        text.append(QString(indent, QLatin1Char(' ')) + QString::fromUtf8(line));
    return text.join(QLatin1Char('\n'));
}

namespace {

bool isExecutable(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // The file type is tested as well, since a directory can also pass the execute test. Links are
    // followed by both calls.
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(native.constData(), X_OK) == 0;
}

} // namespace

Tools Tools::look()
{
    Tools tools;
    tools.orca = OrcaCLI::url();
    tools.tmux = ToolPaths::find(Tool::Tmux);
    // All usable paths are kept in candidate order, where the other tools have a single path.
    for (const QString& path : ToolPaths::candidates(Tool::Screen)) {
        if (isExecutable(path))
            tools.screen.append(path);
    }
    tools.zellij = ToolPaths::find(Tool::Zellij);
    tools.wezterm = ToolPaths::find(Tool::Wezterm);
    tools.kitty = ToolPaths::find(Tool::Kitty);
    return tools;
}

Tools Tools::installed()
{
    static QMutex lock;
    static std::optional<std::pair<Tools, QElapsedTimer>> found;
    // The lock is held while probing, so threads that arrive together wait for one probe and share
    // its result. It also covers the copying of the returned value.
    QMutexLocker locker(&lock);
    // An age of 59,999 ms still counts as fresh; 60,000 ms leads to a new probe.
    if (found && found->second.isValid() && found->second.elapsed() < 60'000)
        return found->first;
    // The timer starts before the probe, so the time spent probing counts towards the age.
    QElapsedTimer at;
    at.start();
    found = std::pair {look(), at};
    return found->first;
}

// A row tty of "pts/3" gives "/dev/pts/3". The check is made on the full path.
std::optional<QString> devicePath(const AgentRow& row)
{
    if (!row.tty() || !TerminalLocator::isValidTTY(QStringLiteral("/dev/") + *row.tty()))
        return std::nullopt;
    return QStringLiteral("/dev/") + *row.tty();
}

std::shared_ptr<KeyTerminal> resolve(
    const AgentRow& row, const QList<AgentRow>& among, const Tools& tools, const CommandRunner& run)
{
    if (!row.terminal())
        return nullptr;
    // This may be empty without ending the search. Tmux and WezTerm require it, Apple Terminal and
    // iTerm use the tty in their locator, and the others pass it on as optional.
    const std::optional<QString> tty = devicePath(row);
    const ProcessKey agent = row.member();
    return std::visit(
        [&](const auto& value) -> std::shared_ptr<KeyTerminal> {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, TerminalLocator::Orca>) {
                if (tools.orca && TerminalLocator::isValidOrcaHandle(value.handle))
                    return std::make_shared<OrcaKeys>(*tools.orca, value.handle, tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::AppleTerminal>) {
                return std::make_shared<AppleTerminalKeys>(value.tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::ITerm>) {
                return std::make_shared<ITermKeys>(value.tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Tmux>) {
                if (tools.tmux && tty && TerminalLocator::isValidTmuxSocket(value.socket)
                    && TerminalLocator::isValidTmuxPane(value.pane))
                    return std::make_shared<TmuxKeys>(*tools.tmux, value.socket, value.pane, *tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Screen>) {
                if (!tools.screen.isEmpty())
                    return std::make_shared<GNUScreenKeys>(tools.screen, value.session, value.window, tty, agent, run,
                        GNUScreenKeys::defaultFolder(), std::chrono::seconds(1));
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Zellij>) {
                if (tools.zellij)
                    return std::make_shared<ZellijKeys>(*tools.zellij, value.session, value.pane, tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Wezterm>) {
                if (tools.wezterm && tty)
                    return std::make_shared<WezTermKeys>(*tools.wezterm, value.pane, *tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Kitty>) {
                if (value.socket && tools.kitty)
                    return std::make_shared<KittyKeys>(*tools.kitty, *value.socket, value.window, tty, agent, run);
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Ghostty>) {
                if (row.kind != AgentKind::claude || !row.cwd() || row.cwd()->isEmpty())
                    return nullptr;
                // Ghostty's terminal is found by its folder: another Claude Code
                // agent in the same folder would make it ambiguous.
                for (const AgentRow& other : among) {
                    // The list may contain the row itself, so its own pid is skipped; otherwise it
                    // would rule itself out.
                    if (other.pid != row.pid && other.kind == AgentKind::claude && other.terminal()
                        && other.terminal()->is<TerminalLocator::Ghostty>() && other.cwd() == row.cwd())
                        return nullptr;
                }
                return std::make_shared<GhosttyKeys>(*row.cwd(), tty, agent, run);
            }
            // Reached when a branch's tool or identifier test fails, and for locator kinds that
            // have no branch above.
            return nullptr;
        },
        row.terminal()->value());
}

CommandRunner runner(std::chrono::milliseconds timeout)
{
    // The timeout is captured by value, so the runner can be kept after this function returns.
    return [timeout](const QString& executable, const QStringList& arguments, const std::optional<QByteArray>& input) {
        return ProcessRunner::run(executable, arguments, input, timeout);
    };
}

} // namespace pomarel::KeyTerminals
