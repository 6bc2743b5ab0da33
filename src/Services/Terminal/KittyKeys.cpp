/*
 * Drives one kitty window by running the kitty tool against a given socket. Reads and sends first
 * pass ready(), which ties the window id to the agent's pid through kitty's own listing. Commands
 * go through kitty(), which checks the address and the id before it runs anything.
 */
#include "Services/Terminal/KittyKeys.h"

#include "Model/TerminalLocator.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pomarel {

KittyKeys::KittyKeys(
    QString kitty, QString socket, QString window, std::optional<QString> tty, ProcessKey agent, CommandRunner run)
    : m_kitty(std::move(kitty))
    , m_socket(std::move(socket))
    , m_window(std::move(window))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

std::optional<ProcessRunner::Result> KittyKeys::kitty(
    const QStringList& arguments, const std::optional<QByteArray>& input) const
{
    // The five characters of "unix:" are cut off before the path check, so "unix:/tmp/k" is tested
    // as "/tmp/k". An empty runner is refused because calling it would throw.
    if (!m_run || !m_socket.startsWith(QLatin1String("unix:"))
        || !TerminalLocator::isValidTmuxSocket(m_socket.mid(5)) || !TerminalLocator::isValidNumber(m_window))
        return std::nullopt;
    return m_run(m_kitty, QStringList {QStringLiteral("@"), QStringLiteral("--to"), m_socket} + arguments, input);
}

// agentHolds() alone does not show that the agent sits in this window, so the listing must also
// name its pid there.
bool KittyKeys::ready() const
{
    if (!KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    auto result = kitty({QStringLiteral("ls"), QStringLiteral("--match"), QStringLiteral("id:") + m_window},
        std::nullopt);
    // kitty before 0.28 lists every window and knows no --match for ls; the
    // windows are picked by id below either way.
    if (result && result->status != 0)
        result = kitty({QStringLiteral("ls")}, std::nullopt);
    if (!KeyTerminals::succeeded(result))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(result->output);
    if (!document.isArray())
        return false;
    // JSON numbers are held as doubles. The type test keeps a missing or textual field from being
    // read as 0.
    const auto isNumber = [](const QJsonValue& value, qint64 number) {
        return value.isDouble() && value.toDouble() == double(number);
    };
    QList<QJsonObject> windows;
    for (const QJsonValue& osWindow : document.array()) {
        for (const QJsonValue& tab : osWindow.toObject().value(QLatin1String("tabs")).toArray()) {
            for (const QJsonValue& window : tab.toObject().value(QLatin1String("windows")).toArray()) {
                // The id converts cleanly here, because kitty() has already refused a window that
                // is not a valid number.
                if (isNumber(window.toObject().value(QLatin1String("id")), m_window.toLongLong()))
                    windows.append(window.toObject());
            }
        }
    }
    // The id must name exactly one window. Missing or mistyped parts of the listing act as empty
    // arrays and also end here.
    if (windows.size() != 1)
        return false;
    for (const QJsonValue& process : windows.first().value(QLatin1String("foreground_processes")).toArray()) {
        if (isNumber(process.toObject().value(QLatin1String("pid")), m_agent.pid))
            return true;
    }
    return false;
}

std::optional<QString> KittyKeys::screen()
{
    if (!ready())
        return std::nullopt;
    return KeyTerminals::outputText(
        kitty({QStringLiteral("get-text"), QStringLiteral("--match"), QStringLiteral("id:") + m_window}, std::nullopt));
}

bool KittyKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    // The text goes through standard input, so it never becomes part of the command line.
    return KeyTerminals::succeeded(kitty(
        {QStringLiteral("send-text"), QStringLiteral("--match"), QStringLiteral("id:") + m_window, QStringLiteral("--stdin")},
        typed->toUtf8()));
}

} // namespace pomarel
