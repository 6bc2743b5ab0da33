/*
 * Turns the agent, its wait start and its stop state into the row's texts, its tooltips and what a
 * screen reader is told. Small functions each give one phrase, or nothing when the fact is
 * missing, and the tooltip and the accessible label join them. Times are measured against `now()`
 * at each call and nothing is kept, so a text grows old until it is asked for again.
 * `accessibility` adds the row's actions, chosen by the same agent status and stop state as the
 * menu entries.
 */
#include "UI/agents/AgentRowView.h"

#include "Services/Monitor/PortMonitor.h"
#include "Model/Formatters.h"
#include "Model/UsageSnapshot.h"
#include "UI/agents/UsageSummaryView.h"
#include "UI/kit/RowAccessibility.h"
#include "Shared/ShortTime.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace pomarel {

// ---- Derived texts ------------------------------------------------------

QString AgentRowView::elapsedText(const QDateTime& since, const QDateTime& now)
{
    // Fractions of a second are dropped: 59.9 s still reads "<1m", and 60 s is the first to go to
    // the formatter. A start later than `now` gives a negative count and also reads "<1m".
    const qint64 seconds = since.msecsTo(now) / 1000;
    return seconds > 59 ? Formatters::uptime(seconds) : QStringLiteral("<1m");
}

QString AgentRowView::spokenElapsed(const QDateTime& since, const QDateTime& now)
{
    const qint64 seconds = since.msecsTo(now) / 1000;
    if (seconds < 60)
        return tr("less than a minute");
    // For 93,780 s: 1,563 minutes, so 1 day, 26 % 24 = 2 hours and 3 minutes, spoken as "1 day, 2
    // hours".
    const qint64 minutes = seconds / 60;
    const qint64 days = minutes / (24 * 60);
    const qint64 hours = (minutes / 60) % 24;
    const qint64 mins = minutes % 60;
    QStringList parts;
    // Each unit with its count, so that a translation can give every plural
    // form its own words.
    if (days > 0)
        parts.append(days == 1 ? tr("%n day", nullptr, 1) : tr("%n days", nullptr, int(days)));
    if (hours > 0)
        parts.append(hours == 1 ? tr("%n hour", nullptr, 1) : tr("%n hours", nullptr, int(hours)));
    if (mins > 0)
        parts.append(mins == 1 ? tr("%n minute", nullptr, 1) : tr("%n minutes", nullptr, int(mins)));
    // Keeps the two largest units that are not zero: 86,700 s gives "1 day, 5 minutes". The list
    // is never empty, as less than a minute has already returned.
    return parts.mid(0, 2).join(QStringLiteral(", "));
}

std::optional<QString> AgentRowView::question(const AgentRow& agent)
{
    QStringList parts;
    if (agent.waitingFor() && !agent.waitingFor()->isEmpty()) {
        QString words = *agent.waitingFor();
        // Only the first letter changes: "approve the edit" becomes "Approve the edit". The test
        // above makes sure there is one.
        words.replace(0, 1, words.left(1).toUpper());
        parts.append(words);
    }
    if (agent.taskTitle && !agent.taskTitle->isEmpty())
        parts.append(*agent.taskTitle);
    const QString joined = parts.join(QStringLiteral(" · "));
    // An empty result becomes none, so that callers can tell there is nothing to show.
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

std::optional<QString> AgentRowView::place(const AgentRow& agent, const QString& home)
{
    QStringList parts;
    // A known project wins and the folder path is only the fallback. With subpath and branch this
    // reads like "app › src · main"; a branch alone is also possible.
    if (agent.project()) {
        QString where = *agent.project();
        if (agent.projectSubpath())
            where += QStringLiteral(" › ") + *agent.projectSubpath();
        parts.append(where);
    } else if (const auto path = Formatters::abbreviatePath(agent.cwd(), home)) {
        parts.append(*path);
    }
    if (agent.gitBranch())
        parts.append(*agent.gitBranch());
    const QString joined = parts.join(QStringLiteral(" · "));
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

std::optional<QString> AgentRowView::projectName(const AgentRow& agent)
{
    std::optional<QString> name;
    if (agent.project())
        name = agent.project();
    else if (agent.cwd() && !agent.cwd()->isEmpty() && *agent.cwd() != QStringLiteral("/"))
        name = QFileInfo(QDir::cleanPath(*agent.cwd())).fileName();
    // A lone dash stands for no name and must not be shown or spoken as one.
    if (name && (name->isEmpty() || *name == QStringLiteral("—")))
        return std::nullopt;
    return name;
}

// The finite test cannot be folded into the range tests: NaN compares false with both limits and
// would pass as a figure. Zero itself is shown.
std::optional<QString> AgentRowView::cpuText(const std::optional<double>& percent)
{
    // A figure that is not a number, negative or absurd is shown as unknown.
    if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent > 1e6)
        return std::nullopt;
    return Formatters::percent(*percent, 0);
}

std::optional<QString> AgentRowView::hint() const
{
    switch (m_agent.status) {
    case AgentStatus::ready:
        // The optional may hold a date that is not valid, so both are tested; without a usable
        // time the hint leaves out how long ago.
        if (m_agent.statusSince && m_agent.statusSince->isValid())
            return tr("turn done · %1").arg(elapsedText(*m_agent.statusSince, now()));
        return tr("turn done");
    case AgentStatus::paused:
        // The status alone does not tell a pause by the user from one over budget, so the monitor
        // is asked.
        return m_monitor.isAutoPaused(m_agent) ? tr("paused · over budget") : tr("paused");
    default:
        // May be none, and the row then has no hint.
        return m_agent.taskTitle;
    }
}

std::optional<QString> AgentRowView::waited() const
{
    if (!m_waitStart || !m_waitStart->isValid())
        return std::nullopt;
    return elapsedText(*m_waitStart, now());
}

QString AgentRowView::jumpHelp() const
{
    if (!m_agent.terminal())
        return tr("Terminal not found");
    const TerminalLocator& t = *m_agent.terminal();
    // Only for these three kinds does the text promise the agent's own tab; for others it names
    // just the application. A kind added here must really be able to reach the tab.
    if (t.is<TerminalLocator::Orca>() || t.is<TerminalLocator::AppleTerminal>() || t.is<TerminalLocator::ITerm>())
        return tr("Open the agent's terminal tab in %1").arg(t.appName());
    return tr("Open %1 (tab unknown)").arg(t.appName());
}

QString AgentRowView::pauseHelp() const
{
    // The same condition that disables the Pause button and menu entry, so this text is the reason
    // for it.
    if (m_agent.childCount == 0)
        return tr("No child processes to pause");
    return tr("Pause the child processes (commands, MCP, dev servers). The agent keeps running; a command it waits on "
              "may time out.");
}

QString AgentRowView::statusHelp() const
{
    // A pause is told without a source, whatever `statusSource` holds.
    if (m_agent.status == AgentStatus::paused)
        return title(m_agent.status);
    QString source;
    // There is no default: a source added to the enum needs its own case, or the text would end in
    // a bare separator.
    switch (m_agent.statusSource) {
    case AgentStatusSource::orca:
        source = tr("from Orca");
        break;
    case AgentStatusSource::claude:
        source = tr("from Claude Code");
        break;
    case AgentStatusSource::cpu:
        source = tr("estimated from CPU");
        break;
    case AgentStatusSource::codex:
        source = tr("from the Codex app server");
        break;
    }
    return title(m_agent.status) + QStringLiteral(" · ") + source;
}

// Empty when neither the start nor the reason is known; `tooltipText` tests for that before adding
// a separator.
QString AgentRowView::waitHelp() const
{
    QStringList parts;
    if (m_waitStart && m_waitStart->isValid())
        parts.append(
            tr("Waiting since %1").arg(ShortTime::of(*m_waitStart)));
    if (m_agent.waitingFor())
        parts.append(*m_agent.waitingFor());
    return parts.join(QStringLiteral(" · "));
}

std::optional<TokenUsage> AgentRowView::cost() const
{
    const std::shared_ptr<const UsageSnapshot>& usage = m_monitor.usage();
    // The monitor may have no usage snapshot, so the pointer is tested before the lookup.
    if (!m_agent.claudeSessionId() || !usage)
        return std::nullopt;
    const auto it = usage->claudeBySession.constFind(*m_agent.claudeSessionId());
    // The end test must come first, as the iterator may be read only after it. A session with no
    // tokens counts as having no cost.
    if (it == usage->claudeBySession.cend() || it->tokens() <= 0)
        return std::nullopt;
    return *it;
}

std::optional<QString> AgentRowView::costText() const
{
    const auto spent = cost();
    // None in two cases: there is no usage, or its amount cannot be shown. In the second,
    // `costHelp` still tells the tokens.
    return spent ? UsageSummaryView::dollars(spent->cost) : std::nullopt;
}

QString AgentRowView::costHelp(const TokenUsage& usage)
{
    // A cost that is not a real amount is left out of the sentence.
    const auto amount = UsageSummaryView::dollars(usage.cost);
    if (!amount)
        return tr("Today: %1 tokens").arg(Formatters::tokens(usage.tokens()));
    return tr("Today: %1 tokens, ≈ %2 at API prices").arg(Formatters::tokens(usage.tokens()), *amount);
}

// Up to four lines: place, process, status and cost. Place and cost drop out when unknown; the
// process line has at least the child count and PID, and the status line is always there.
QString AgentRowView::tooltipText() const
{
    QStringList lines;
    QStringList where;
    if (const auto path = Formatters::abbreviatePath(m_agent.cwd(), home))
        where.append(*path);
    if (m_agent.gitBranch())
        where.append(*m_agent.gitBranch());
    if (!where.isEmpty())
        lines.append(where.join(QStringLiteral(" · ")));
    QStringList process;
    if (m_agent.host())
        process.append(*m_agent.host());
    if (m_agent.tty())
        process.append(*m_agent.tty());
    // The agent's age: that of its program, which a process that ran
    // another one first started later than itself.
    const quint64 since = m_agent.programReplaced() ? m_agent.programStartSec() : m_agent.startSec;
    // The cast keeps the subtraction signed: a start 10 s in the future gives -10 and is left out,
    // where unsigned arithmetic would wrap to a huge age. A start of 0 counts as unknown, as it
    // would otherwise read as an age since 1970.
    const qint64 age = now().toSecsSinceEpoch() - qint64(since);
    if (since > 0 && age >= 0)
        process.append(Formatters::uptime(age));
    process.append(m_agent.childCount == 1 ? tr("%n child process", nullptr, 1)
                                           : tr("%n child processes", nullptr, int(m_agent.childCount)));
    process.append(QStringLiteral("PID ") + QString::number(m_agent.pid));
    lines.append(process.join(QStringLiteral(" · ")));
    QString status = statusHelp();
    // A waiting agent with no wait details falls through to the next test, which it cannot meet,
    // and so keeps the plain status.
    if (m_agent.status == AgentStatus::waiting && !waitHelp().isEmpty())
        status += QStringLiteral(" · ") + waitHelp();
    else if (m_agent.status == AgentStatus::ready && m_agent.statusSince && m_agent.statusSince->isValid())
        status += QStringLiteral(" · ")
            + tr("Finished at %1").arg(ShortTime::of(*m_agent.statusSince));
    lines.append(status);
    if (const auto spent = cost())
        lines.append(costHelp(*spent));
    return lines.join(u'\n');
}

QString AgentRowView::accessibilityLabel() const
{
    QStringList parts {m_agent.kind.displayName()};
    if (m_agent.teamMember())
        parts.append(*m_agent.teamMember());
    if (const auto project = projectName(m_agent))
        parts.append(*project);
    parts.append(title(m_agent.status));
    // Uses the spoken form, with units in words, where the row shows the short one.
    if (m_waitStart && m_waitStart->isValid())
        parts.append(spokenElapsed(*m_waitStart, now()));
    // Handled before `hint()`, which would give the same phrase with the short time. A ready agent
    // without a valid time still gets the plain "turn done" from there.
    if (m_agent.status == AgentStatus::ready && m_agent.statusSince && m_agent.statusSince->isValid())
        parts.append(tr("turn done · %1").arg(spokenElapsed(*m_agent.statusSince, now())));
    else if (const auto h = hint())
        parts.append(*h);
    // Only the plain line shows these figures, so only there are they spoken; unlike other missing
    // facts, an unknown one is kept as a dash.
    if (m_role == AgentRole::line) {
        const auto& cpu = m_agent.cpuPercent;
        QString cpuSpoken = QStringLiteral("—");
        // `cpuText` serves only as the test for a usable figure. Below 10 one decimal is spoken,
        // so 3.2 is not reduced to 3, while 42.7 is given without decimals.
        if (cpuText(cpu))
            cpuSpoken = Formatters::percent(*cpu, *cpu >= 10 ? 0 : 1);
        parts.append(QStringLiteral("CPU ") + cpuSpoken);
        QString ram = QStringLiteral("—");
        if (m_agent.memoryBytes)
            ram = Formatters::dataSize(*m_agent.memoryBytes, 0);
        parts.append(QStringLiteral("RAM ") + ram);
    }
    if (const auto s = state(); s && s->kind == KillState::Kind::Failed)
        parts.append(s->text);
    return parts.join(QStringLiteral(", "));
}

RowAccessibility AgentRowView::accessibility() const
{
    RowAccessibility a;
    a.contain = m_role == AgentRole::lead;
    a.label = accessibilityLabel();
    a.isSelected = m_isSelected;
    // Held weakly, since assistive technology may call an action after the row is gone; it then
    // does nothing.
    QPointer<AgentRowView> self(const_cast<AgentRowView*>(this));
    auto run = [self](void (AgentRowView::*op)()) {
        return [self, op] {
            if (self)
                (self->*op)();
        };
    };
    if (m_agent.terminal()) {
        // Opening is given twice: as the row's main action and as a named one in the list.
        a.open = run(&AgentRowView::openTerminal);
        a.actions.append({tr("Open terminal (%1)").arg(m_agent.terminal()->appName()), run(&AgentRowView::openTerminal)});
    }
    // Pausing is left out when there is no child process, whereas the menu shows it disabled.
    if (m_agent.status == AgentStatus::paused)
        a.actions.append({tr("Resume the child processes"), run(&AgentRowView::resume)});
    else if (m_agent.childCount > 0)
        a.actions.append({tr("Pause the child processes"), run(&AgentRowView::pause)});
    // While a stop is under way neither Stop nor Force is offered. After a failure both a new stop
    // and dismissing the error are; when force is needed, Force replaces Stop.
    const auto s = state();
    if (!s || s->kind == KillState::Kind::Failed)
        a.actions.append({tr("Stop the agent and all its child processes"), run(&AgentRowView::askToStop)});
    else if (s->kind == KillState::Kind::NeedsForce)
        a.actions.append({tr("Force"), run(&AgentRowView::forceStop)});
    if (s && s->kind == KillState::Kind::Failed)
        a.actions.append({tr("Dismiss the error"), run(&AgentRowView::dismissError)});
    return a;
}

} // namespace pomarel
