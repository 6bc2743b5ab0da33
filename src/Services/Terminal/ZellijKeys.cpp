/*
 * Reads and types into a zellij pane by naming the session and the pane id in each command.
 * ready() lets a command through only if the identifiers are valid, the agent holds its terminal
 * and the zellij version is new enough. The version answer is kept in a VersionCheck that several
 * instances may share, under its own lock.
 */
#include "Services/Terminal/ZellijKeys.h"

#include "Model/TerminalLocator.h"
#include "Services/Asks/PendingAsks.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

// A null `version` is replaced by a fresh one, so m_version can be dereferenced without a check.
ZellijKeys::ZellijKeys(QString zellij, QString session, QString pane, std::optional<QString> tty, ProcessKey agent,
    CommandRunner run, std::shared_ptr<VersionCheck> version)
    : m_zellij(std::move(zellij))
    , m_session(std::move(session))
    , m_pane(std::move(pane))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
    , m_version(version ? std::move(version) : std::make_shared<VersionCheck>())
{ }

bool ZellijKeys::versionTakesPanes() const
{
    {
        QMutexLocker locker(&m_version->lock);
        if (m_version->takesPanes)
            return *m_version->takesPanes;
    }
    // The lock is not held while zellij runs; a failed check is asked again.
    const std::optional<QString> text
        = KeyTerminals::outputText(m_run(m_zellij, {QStringLiteral("--version")}, std::nullopt));
    if (!text)
        return false;
    const QStringList words = text->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    // The version is the last word of the output: "zellij 0.44.1" gives 0.44.1, which passes, and
    // "zellij 0.43.9" does not. Either answer is stored; output that cannot be parsed is not.
    const auto version = PendingAsks::parse(words.last().trimmed());
    if (!version)
        return false;
    const bool takes = *version >= PendingAsks::Version {0, 44, 0};
    // Two threads may both get here after asking at the same time; the later one just stores its
    // own answer over the first.
    QMutexLocker locker(&m_version->lock);
    m_version->takesPanes = takes;
    return takes;
}

bool ZellijKeys::ready() const
{
    // The order matters: m_run must be known to be set before versionTakesPanes() calls it, and
    // that check comes last because it may start a process.
    return m_run && TerminalLocator::isValidZellijSession(m_session) && TerminalLocator::isValidNumber(m_pane)
        && KeyTerminals::agentHolds(m_agent, m_tty) && versionTakesPanes();
}

std::optional<QString> ZellijKeys::screen()
{
    if (!ready())
        return std::nullopt;
    return KeyTerminals::outputText(m_run(m_zellij,
        {QStringLiteral("--session"), m_session, QStringLiteral("action"), QStringLiteral("dump-screen"),
            QStringLiteral("--pane-id"), QStringLiteral("terminal_") + m_pane},
        std::nullopt));
}

bool ZellijKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    // One argument per byte, in decimal: zellij writes the bytes as they are.
    QStringList arguments {QStringLiteral("--session"), m_session, QStringLiteral("action"), QStringLiteral("write"),
        QStringLiteral("--pane-id"), QStringLiteral("terminal_") + m_pane};
    for (const char byte : typed->toUtf8())
        arguments.append(QString::number(quint8(byte)));
    return KeyTerminals::succeeded(m_run(m_zellij, arguments, std::nullopt));
}

} // namespace pomarel
