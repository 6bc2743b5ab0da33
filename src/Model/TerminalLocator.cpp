/*
 * Turns an agent's environment variables into a locator for its terminal, and holds the checks
 * those variables must pass. resolve tries tmux, zellij, screen and kitty by their own variables,
 * then TERM_PROGRAM, and last the bare host application. A candidate whose required handle is
 * absent or fails its check is skipped, and the search goes on with the next. The validators share
 * the small character and digit helpers at the top, which accept ASCII only.
 */
#include "Model/TerminalLocator.h"

#include <algorithm>

namespace pomarel {

namespace {

// QChar::isDigit would also accept the decimal digits of other scripts, so the range is compared
// directly.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// A letter, digit or one of . _ + @ - (ASCII only).
bool isNameChar(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.') || c == QLatin1Char('_')
        || c == QLatin1Char('+') || c == QLatin1Char('@') || c == QLatin1Char('-');
}

// `text` from `from` on is `min` to `max` ASCII digits and nothing else.
bool digitsFrom(QStringView text, qsizetype from, qsizetype min, qsizetype max)
{
    // A text shorter than `from` gives a negative count, which the minimum rejects before any
    // character is read.
    const qsizetype count = text.size() - from;
    if (count < min || count > max)
        return false;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i]))
            return false;
    }
    return true;
}

bool digitsAfter(QStringView text, QLatin1StringView prefix, qsizetype min, qsizetype max)
{
    return text.startsWith(prefix) && digitsFrom(text, prefix.size(), min, max);
}

std::optional<QString> valueOf(const QHash<QString, QString>& environment, const char* name)
{
    const auto it = environment.constFind(QLatin1String(name));
    // A variable set to nothing gives an empty string here, not an absent one; the validators
    // below all reject empty text.
    if (it == environment.constEnd())
        return std::nullopt;
    return *it;
}

// The value of `name` when it is set and `valid` accepts it.
template <typename Validator>
std::optional<QString> checked(const QHash<QString, QString>& environment, const char* name, Validator valid)
{
    std::optional<QString> value = valueOf(environment, name);
    if (value && valid(*value))
        return value;
    return std::nullopt;
}

} // namespace

bool TerminalLocator::isValidTTY(const QString& value)
{
    // The prefixes overlap without confusion: "/dev/ttys003" leaves "003" after the first, but
    // "s003" after "/dev/tty", which fails the digit test.
    return digitsAfter(value, QLatin1StringView("/dev/ttys"), 1, 4)
        || digitsAfter(value, QLatin1StringView("/dev/pts/"), 1, 6)
        || digitsAfter(value, QLatin1StringView("/dev/tty"), 1, 2);
}

bool TerminalLocator::isValidTmuxSocket(const QString& value)
{
    if (!value.startsWith(QLatin1Char('/')))
        return false;
    qsizetype componentStart = 1;
    // The loop runs one step past the last character, so that the end closes a component just as a
    // slash does. For "/tmp/a" the components are checked at i = 4 and i = 6.
    for (qsizetype i = 1; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != QLatin1Char('/')) {
            if (!isNameChar(value[i]))
                return false;
            continue;
        }
        const QStringView component = QStringView(value).mid(componentStart, i - componentStart);
        // The empty case rejects "/" alone, doubled slashes and a trailing slash. A single "." is
        // let through.
        if (component.isEmpty() || component == QLatin1StringView(".."))
            return false;
        componentStart = i + 1;
    }
    // Only ASCII characters passed, so the length in characters is the
    // length in UTF-8 bytes.
    return value.size() < 256;
}

bool TerminalLocator::isValidTmuxPane(const QString& value)
{
    return digitsAfter(value, QLatin1StringView("%"), 1, 6);
}

// Nine digits at most keep the number within a signed 32-bit integer.
bool TerminalLocator::isValidNumber(const QString& value)
{
    return digitsFrom(value, 0, 1, 9);
}

bool TerminalLocator::isValidZellijSession(const QString& value)
{
    if (value.isEmpty() || value.size() > 100)
        return false;
    return std::all_of(value.cbegin(), value.cend(), isNameChar);
}

bool TerminalLocator::isValidScreenSession(const QString& value)
{
    return isValidZellijSession(value);
}

bool TerminalLocator::isValidOrcaHandle(const QString& value)
{
    static constexpr qsizetype groups[] = {8, 4, 4, 4, 12};
    const QLatin1StringView prefix("term_");
    // The groups hold 32 digits and 4 dashes, hence 36 after the prefix. Fixing the length first
    // keeps every value[at] below in range, and nothing can follow the last group.
    if (!value.startsWith(prefix) || value.size() != prefix.size() + 36)
        return false;
    qsizetype at = prefix.size();
    for (size_t group = 0; group < std::size(groups); ++group) {
        if (group > 0) {
            if (value[at] != QLatin1Char('-'))
                return false;
            ++at;
        }
        for (qsizetype i = 0; i < groups[group]; ++i, ++at) {
            if (!isHexDigit(value[at]))
                return false;
        }
    }
    return true;
}

std::optional<TerminalLocator> TerminalLocator::resolve(
    const QHash<QString, QString>& environment, const std::optional<QString>& host, const std::optional<QString>& tty)
{
    std::optional<QString> ttyPath;
    if (tty) {
        // A device name that fails the check leaves ttyPath empty, which matters only to the
        // Terminal and iTerm cases below.
        const QString path = QStringLiteral("/dev/") + *tty;
        if (isValidTTY(path))
            ttyPath = path;
    }

    if (const std::optional<QString> tmux = valueOf(environment, "TMUX")) {
        // TMUX is "<socket>,<server pid>,<session>".
        const QStringList pieces = tmux->split(QLatin1Char(','), Qt::SkipEmptyParts);
        // value(0) gives an empty string when there are no pieces. As empty pieces are skipped, a
        // TMUX without a socket puts the server pid first, and the validator refuses it for
        // lacking a leading slash.
        const QString socket = pieces.value(0);
        if (isValidTmuxSocket(socket)) {
            if (const auto pane = checked(environment, "TMUX_PANE", isValidTmuxPane))
                return TerminalLocator(Tmux {socket, *pane, host});
        }
    }

    if (const auto session = checked(environment, "ZELLIJ_SESSION_NAME", isValidZellijSession)) {
        if (const auto pane = checked(environment, "ZELLIJ_PANE_ID", isValidNumber))
            return TerminalLocator(Zellij {*session, *pane, host});
    }

    if (const auto session = checked(environment, "STY", isValidScreenSession)) {
        if (const auto window = checked(environment, "WINDOW", isValidNumber))
            return TerminalLocator(Screen {*session, *window, host});
    }

    // The window id alone is enough for a kitty locator; the socket is an extra that may stay
    // absent.
    if (const auto window = checked(environment, "KITTY_WINDOW_ID", isValidNumber)) {
        std::optional<QString> socket;
        if (const auto listen = valueOf(environment, "KITTY_LISTEN_ON")) {
            // Only the path after the five characters of "unix:" is checked, but the address is
            // kept whole. An address such as "unix:@name" has no leading slash, so the window is
            // kept without a socket.
            if (listen->startsWith(QLatin1String("unix:")) && isValidTmuxSocket(listen->mid(5)))
                socket = listen;
        }
        return TerminalLocator(Kitty {*window, socket});
    }

    const QString program = valueOf(environment, "TERM_PROGRAM").value_or(QString());
    // A known program whose handle or tty is unusable leaves this chain without returning and ends
    // at the host fallback below.
    if (program == QLatin1String("Orca")) {
        if (const auto handle = checked(environment, "ORCA_TERMINAL_HANDLE", isValidOrcaHandle))
            return TerminalLocator(Orca {*handle});
    } else if (program == QLatin1String("Apple_Terminal")) {
        if (ttyPath)
            return TerminalLocator(AppleTerminal {*ttyPath});
    } else if (program == QLatin1String("iTerm.app")) {
        if (ttyPath)
            return TerminalLocator(ITerm {*ttyPath});
    } else if (program == QLatin1String("ghostty")) {
        return TerminalLocator(Ghostty {});
    } else if (program == QLatin1String("WezTerm")) {
        if (const auto pane = checked(environment, "WEZTERM_PANE", isValidNumber))
            return TerminalLocator(Wezterm {*pane});
    }

    if (host)
        return TerminalLocator(App {*host});
    return std::nullopt;
}

QString TerminalLocator::appName() const
{
    // There is one overload per alternative and no catch-all, so a new alternative of Value does
    // not compile until it is given a name here. Multiplexers show the hosting application when it
    // is known, otherwise their own name.
    struct Name {
        QString operator()(const Orca&) const { return QStringLiteral("Orca"); }
        QString operator()(const AppleTerminal&) const { return QStringLiteral("Terminal"); }
        QString operator()(const ITerm&) const { return QStringLiteral("iTerm"); }
        QString operator()(const Tmux& t) const { return t.host.value_or(QStringLiteral("tmux")); }
        QString operator()(const Screen& s) const { return s.host.value_or(QStringLiteral("screen")); }
        QString operator()(const Zellij& z) const { return z.host.value_or(QStringLiteral("Zellij")); }
        QString operator()(const Wezterm&) const { return QStringLiteral("WezTerm"); }
        QString operator()(const Kitty&) const { return QStringLiteral("kitty"); }
        QString operator()(const App& a) const { return a.name; }
        QString operator()(const Ghostty&) const { return QStringLiteral("Ghostty"); }
    };
    return std::visit(Name {}, *m_value);
}

} // namespace pomarel
