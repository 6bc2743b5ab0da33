/*
 * Reads and types into a WezTerm pane through the command line tool. ready() guards both
 * operations: it lists the panes as JSON and accepts only when a single pane has the agent's tty
 * and that pane's id is the expected one. The list is fetched anew for each read or send, as panes
 * may close or change between calls.
 */
#include "Services/Terminal/WezTermKeys.h"

#include "Model/TerminalLocator.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pomarel {

WezTermKeys::WezTermKeys(QString wezterm, QString pane, QString tty, ProcessKey agent, CommandRunner run)
    : m_wezterm(std::move(wezterm))
    , m_pane(std::move(pane))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

bool WezTermKeys::ready() const
{
    if (!m_run || !TerminalLocator::isValidNumber(m_pane) || !KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    const auto result = m_run(m_wezterm,
        {QStringLiteral("cli"), QStringLiteral("list"), QStringLiteral("--format"), QStringLiteral("json")},
        std::nullopt);
    if (!KeyTerminals::succeeded(result))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(result->output);
    // Output that is not a JSON array, or an entry in it that is not an object, refuses the pane
    // outright instead of being skipped.
    if (!document.isArray())
        return false;
    QList<QJsonObject> onTty;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject())
            return false;
        const QJsonObject pane = value.toObject();
        if (pane.value(QLatin1String("tty_name")) == QJsonValue(m_tty))
            onTty.append(pane);
    }
    // With no pane on the tty, or with several, it is not certain which one shows the agent.
    if (onTty.size() != 1)
        return false;
    const QJsonValue id = onTty.first().value(QLatin1String("pane_id"));
    // JSON numbers arrive as doubles, so the id must be whole before it is compared as text: 3
    // becomes "3" and matches a pane of "3", while 3.5 is refused.
    return id.isDouble() && id.toDouble() == double(id.toInteger()) && QString::number(id.toInteger()) == m_pane;
}

std::optional<QString> WezTermKeys::screen()
{
    if (!ready())
        return std::nullopt;
    return KeyTerminals::outputText(m_run(m_wezterm,
        {QStringLiteral("cli"), QStringLiteral("get-text"), QStringLiteral("--pane-id"), m_pane}, std::nullopt));
}

bool WezTermKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    // The text goes in on standard input, so one that begins with a dash cannot be read as an
    // option.
    return KeyTerminals::succeeded(m_run(m_wezterm,
        {QStringLiteral("cli"), QStringLiteral("send-text"), QStringLiteral("--no-paste"), QStringLiteral("--pane-id"),
            m_pane},
        typed->toUtf8()));
}

} // namespace pomarel
