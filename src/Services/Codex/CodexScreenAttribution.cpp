#include "Services/Codex/CodexScreenAttribution.h"

#include "Services/Asks/AgentScreenDialogs.h"
#include "Services/Asks/TerminalDialog.h"

#include <QRegularExpression>

namespace pomarel {

namespace {

constexpr char16_t rule = u'\u2500'; // ─
constexpr char16_t promptMarker = u'\u203A'; // ›

bool blank(const QString& line)
{
    return TerminalDialog::trimmed(line).isEmpty();
}

// The line of the top rule of Codex's prompt box, the lowest on the screen:
// a rule whose next line starts with the prompt's marker. -1 when there is
// none.
qsizetype promptBoxTop(const QStringList& lines)
{
    for (qsizetype i = lines.size() - 2; i >= 0; --i)
        if (TerminalDialog::isRuleOf(lines.at(i), QChar(rule))
            && TerminalDialog::trimmed(lines.at(i + 1)).startsWith(QChar(promptMarker)))
            return i;
    return -1;
}

} // namespace

void CodexScreenAttribution::look(const QList<Seen>& screens)
{
    if (m_tied)
        return;
    std::optional<ProcessKey> alone;
    int showing = 0;
    m_readable = false;
    for (const Seen& seen : screens) {
        if (!seen.screen)
            continue;
        m_readable = true;
        if (shows(m_sign, *seen.screen)) {
            ++showing;
            alone = seen.agent;
        }
    }
    if (showing != 1)
        alone.reset();
    if (alone && alone == m_alone)
        m_tied = alone;
    m_alone = alone;
}

bool CodexScreenAttribution::shows(Sign sign, const QString& screen)
{
    return sign == Sign::turnRunning ? showsTurnRunning(screen) : showsApproval(screen);
}

bool CodexScreenAttribution::showsTurnRunning(const QString& screen)
{
    // While a turn runs, Codex's terminal UI draws one status line above its
    // prompt box: a spinner, what it does and for how long, and how to stop
    // it, as in "• Working (7s • esc to interrupt)", then a blank line.
    static const QRegularExpression status(QStringLiteral("^\\S \\S.* \\((?:.*\\s)?esc to interrupt\\)$"));
    const QStringList lines = screen.split(u'\n');
    qsizetype above = promptBoxTop(lines) - 1;
    if (above >= 0 && blank(lines.at(above)))
        --above;
    return above >= 0 && status.match(TerminalDialog::trimmed(lines.at(above))).hasMatch();
}

bool CodexScreenAttribution::showsApproval(const QString& screen)
{
    // The dialog takes the place of the prompt box, at the foot of the
    // screen: its last line is the screen's last.
    QStringList lines = screen.split(u'\n');
    while (!lines.isEmpty() && blank(lines.last()))
        lines.removeLast();
    return !lines.isEmpty()
        && TerminalDialog::trimmed(lines.last()) == QLatin1String("Press enter to confirm or esc to cancel")
        && AgentScreenDialogs::read(AgentKind::codex, screen).has_value();
}

} // namespace pomarel
