#include "Model/DayKey.h"
#include "Model/Formatters.h"
#include "Platform/ProcFs.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Usage/BudgetEvaluator.h"
#include "Services/Usage/UsageDays.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Monitor/PortMonitorSupport.h"
#include "Services/Usage/WeeklyReport.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <QLocale>
#include <cmath>
#include <tuple>

namespace pomarel {

namespace {

using namespace std::chrono_literals;

// How often today's usage is read again, with the panel shown / hidden.
constexpr std::chrono::nanoseconds usageVisibleInterval = 10s;
constexpr std::chrono::nanoseconds usageHiddenInterval = 60s;
// The least time between two writes of the same day's changing record.
constexpr std::chrono::nanoseconds historyWriteSpacing = 300s;
// How many days before today the history is filled in.
constexpr int backfillDays = 30;

// Transcript reading: the monitor's pool of low-priority background work.
QThreadPool* usagePool()
{
    return sharedPool("monitor.passes", 4, QThread::LowPriority);
}

// The days before `now`'s that the history is filled in for, oldest first;
// none when the calendar cannot give them.
QList<QDateTime> backfillWindow(const QDateTime& now, const Calendar& calendar)
{
    const QDateTime start = calendar.startOfDay(now);
    const QDateTime last = calendar.addingDays(start, -1);
    const QDateTime first = calendar.addingDays(start, -backfillDays);
    if (!last.isValid() || !first.isValid())
        return {};
    return DayKey::days(first, last, calendar);
}

QString percentText(double fraction)
{
    return Formatters::percent(double(std::llround(fraction * 100)), 0);
}

} // namespace

QThreadPool* historyPool()
{
    return sharedPool("monitor.history", 1, QThread::LowPriority);
}

// ---- Usage update ---------------------------------------------------------------

void PortMonitor::refreshUsageIfDue()
{
    const bool visible = isPanelVisible();
    // Agents paused over a budget are followed until they go on again.
    if (!visible && m_settings.budgets().isEmpty() && !m_settings.historyEnabled() && !m_settings.teamShareStats()
        && m_autoPaused.isEmpty())
        return;
    if (m_usageUpdating)
        return;
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    const std::chrono::nanoseconds interval = visible ? usageVisibleInterval : usageHiddenInterval;
    if (m_lastUsageUpdate && now - *m_lastUsageUpdate < interval)
        return;
    m_lastUsageUpdate = now;
    m_usageUpdating = true;

    struct Result {
        UsageTracker tracker;
        std::shared_ptr<const UsageSnapshot> snapshot;
        std::shared_ptr<UsageDays> pastDays;
    };
    const QDateTime date = m_environment.now();
    const Calendar calendar = m_environment.calendar();
    // A day's first update reads every file modified that day from its
    // start; with history kept, it also gathers the past days those files
    // hold, so the backfill that follows need not read them again.
    std::shared_ptr<UsageDays> pastDays;
    if (m_settings.historyEnabled() && !m_backfilling && m_usageTracker.day() != calendar.dayKey(date))
        pastDays = std::make_shared<UsageDays>(backfillWindow(date, calendar), calendar);
    // The update takes the tracker and hands it back: a copy would have to
    // copy the whole day's entries the moment the update changed one.
    UsageTracker tracker
        = std::exchange(m_usageTracker, UsageTracker(m_usageTracker.claudeRoot(), m_usageTracker.codexRoot()));
    whenFinished(runInBackground(
                     [tracker = std::move(tracker), date, calendar, pastDays]() mutable {
                         auto snapshot
                             = std::make_shared<const UsageSnapshot>(tracker.update(date, calendar, pastDays.get()));
                         return Result {std::move(tracker), std::move(snapshot), std::move(pastDays)};
                     },
                     usagePool()),
        this, [this](const Result& result) { finishUsageUpdate(result.tracker, result.snapshot, result.pastDays); });
}

void PortMonitor::finishUsageUpdate(const UsageTracker& tracker, const std::shared_ptr<const UsageSnapshot>& snapshot,
    std::shared_ptr<UsageDays> pastDays)
{
    m_usageTracker = tracker;
    setUsage(snapshot);
    m_usageUpdating = false;
    const QDateTime now = m_environment.now();
    applyBudgets(*snapshot, now);
    m_pastDays = std::move(pastDays);
    updateHistory(*snapshot, now);
    // Kept only for the backfill this update may have started.
    m_pastDays.reset();
    onUsageRefresh(snapshot);
}

// ---- Budgets --------------------------------------------------------------------

void PortMonitor::applyBudgets(const UsageSnapshot& usage, const QDateTime& now)
{
    const QString today = DayKey::string(now, m_environment.calendar());
    if (today != m_autoPauseDay) {
        m_autoPauseDay = today;
        m_resumedByUser.clear();
    }
    // Agents whose process has ended are forgotten. One missing from a single
    // pass's rows while its process still runs is kept: dropping it would
    // leave an agent this rule paused stopped for good, or pause again one
    // the user resumed.
    QSet<AgentController::Member> listed;
    for (const AgentRow& row : std::as_const(m_agents))
        listed.insert(row.member());
    const auto ended = [&listed](const AgentController::Member& member) {
        return !listed.contains(member) && !ProcFs::isRunning(member.pid, member.startSec);
    };
    m_autoPaused.removeIf(ended);
    m_resumedByUser.removeIf(ended);

    const QList<Budget> budgets = m_settings.budgets();
    // The figures of the snapshot's own day: one read before midnight is
    // not today's.
    const bool current = usage.day.isEmpty() || usage.day == today;
    const QHash<QString, TokenUsage> byProject = current ? usage.byProject() : QHash<QString, TokenUsage> {};
    const auto overBudget = [&](const QString& project) {
        for (const Budget& budget : budgets) {
            if (budget.autoPause && budget.project == project) {
                const std::optional<double> fraction = budget.fraction(byProject.value(project));
                if (fraction && *fraction >= 1.0)
                    return true;
            }
        }
        return false;
    };

    // Agents this rule paused go on again once their project is no longer
    // over budget (a new day, a raised or removed budget).
    if (current) {
        for (const AgentRow& row : std::as_const(m_agents)) {
            if (!m_autoPaused.contains(row.member()) || overBudget(row.usageProject()))
                continue;
            m_autoPaused.remove(row.member());
            m_agentController->resume(row.pid);
            UserAlert alert;
            alert.title = tr("Resumed %1").arg(row.label());
            alert.body = tr("No longer over today's budget for %1.").arg(row.usageProject());
            alert.agent = row.member();
            postAlert(alert);
        }
    }
    if (budgets.isEmpty() || !current)
        return;

    BudgetAlertLog log = m_settings.budgetAlertLog();
    const BudgetAlertLog stored = log;
    const QList<BudgetEvent> events = BudgetEvaluator::evaluate(byProject, budgets, log, usage.day.isEmpty() ? today : usage.day);
    for (const BudgetEvent& event : events) {
        UserAlert alert;
        alert.title = tr("Budget · %1").arg(event.project);
        alert.body = event.level == BudgetEvent::Level::warning
            ? tr("%1 of today's budget used.").arg(percentText(event.fraction))
            : tr("Today's budget is used up (%1).").arg(percentText(event.fraction));
        postAlert(alert);
    }
    if (log != stored)
        m_settings.setBudgetAlertLog(log);

    // Which working agents a pause would reach; the process table is read
    // only when there is one.
    QList<AgentRow> candidates;
    QSet<AgentController::Member> seen;
    for (const Budget& budget : budgets) {
        if (!budget.autoPause)
            continue;
        const std::optional<double> fraction = budget.fraction(byProject.value(budget.project));
        if (!fraction || *fraction < 1.0)
            continue;
        for (const AgentRow& row : std::as_const(m_agents)) {
            if (row.usageProject() != budget.project || row.status != AgentStatus::working
                || m_resumedByUser.contains(row.member()) || m_agentController->isPaused(row.pid)
                || seen.contains(row.member()))
                continue;
            seen.insert(row.member());
            candidates.append(row);
        }
    }
    if (candidates.isEmpty())
        return;
    const ProcessTable table = ProcessTable::snapshot();
    for (const AgentRow& row : std::as_const(candidates)) {
        m_agentController->pause(row.pid, table, QSet<qint32>(row.program().cbegin(), row.program().cend()));
        // A pause that stopped nothing is not kept: tools the agent starts
        // later are paused at the next update while the project stays over.
        if (m_agentController->paused().value(row.pid).isEmpty()) {
            m_agentController->resume(row.pid);
            continue;
        }
        // One this rule had paused and that was thawed without the user or
        // the rule asking (a pass that missed it) is only paused again: the
        // user was told once.
        if (m_autoPaused.contains(row.member()))
            continue;
        m_autoPaused.insert(row.member());
        UserAlert alert;
        alert.title = tr("Paused %1").arg(row.label());
        alert.body = tr("Over today's budget for %1.").arg(row.usageProject());
        alert.agent = row.member();
        alert.resumable = true;
        postAlert(alert);
    }
}

// ---- Day history ----------------------------------------------------------------

QList<DayAggregate::Wait> PortMonitor::waitRows() const
{
    // One row per agent, named by its process, so a copy started again adds
    // on to it. Waits carried over from a record that named no agents (under
    // pid 0) join the row of their label: an agent that waited before the
    // program started again and after it counts once.
    QList<DayAggregate::Wait> rows;
    for (auto it = m_waits.today.cbegin(); it != m_waits.today.cend(); ++it)
        if (it.key().pid != 0)
            rows.append(DayAggregate::Wait {it->label, it->seconds, it.key()});
    for (auto it = m_waits.today.cbegin(); it != m_waits.today.cend(); ++it) {
        if (it.key().pid != 0)
            continue;
        const auto same = std::find_if(
            rows.begin(), rows.end(), [&it](const DayAggregate::Wait& row) { return row.label == it->label; });
        if (same != rows.end())
            same->seconds += it->seconds;
        else
            rows.append(DayAggregate::Wait {it->label, it->seconds});
    }
    // The wait map has no order of its own; start from one that does not
    // change between runs.
    std::sort(rows.begin(), rows.end(), [](const DayAggregate::Wait& a, const DayAggregate::Wait& b) {
        const ProcessKey none;
        return std::tie(a.label, a.seconds) != std::tie(b.label, b.seconds)
            ? std::tie(a.label, a.seconds) < std::tie(b.label, b.seconds)
            : a.agent.value_or(none) < b.agent.value_or(none);
    });
    return rows;
}

void PortMonitor::updateHistory(const UsageSnapshot& usage, const QDateTime& now)
{
    if (!m_settings.historyEnabled())
        return;
    const QString today = DayKey::string(now, m_environment.calendar());
    if (today != m_historyDay) {
        m_historyDay = today;
        backfillHistory(now);
    }
    flushHistory(&usage, false, now);
    sendWeeklyReportIfDue(now);
}

void PortMonitor::restoreTodayWaits()
{
    const QDateTime now = m_environment.now();
    const QString day = DayKey::string(now, m_environment.calendar());
    struct Earlier {
        std::optional<DayAggregate> record;
        // When the copy before this one last wrote it: its waits count up to then.
        QDateTime written;
    };
    whenFinished(runInBackground(
                     [store = m_history, day] {
                         const std::optional<QString> path = store.path(day);
                         return Earlier {store.read(day), path ? QFileInfo(*path).lastModified() : QDateTime()};
                     },
                     historyPool()),
        this, [this, now](const Earlier& earlier) {
            const std::optional<DayAggregate>& record = earlier.record;
            m_todayWaitsRestored = true;
            if (record && !record->waits.isEmpty()) {
                // Its agents as this run counts their start seconds, so that
                // an agent still running adds on to its one entry.
                const StartClock clock = m_environment.startClock();
                QList<WaitTracker::Carried> totals;
                for (const DayAggregate::Wait& wait : record->waits) {
                    std::optional<ProcessKey> agent = wait.agent;
                    if (agent && record->waitsClock)
                        agent = clock.rebased(*agent, *record->waitsClock);
                    totals.append(WaitTracker::Carried {WaitTotal {wait.label, wait.seconds}, agent});
                }
                m_waitTracker.carryOver(
                    totals, earlier.written.isValid() ? earlier.written : now, now, passCalendar());
                updateWaits(m_environment.now());
            }
            // A write held back meanwhile goes out now.
            flushHistory(nullptr, false, m_environment.now());
        });
}

void PortMonitor::flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now)
{
    if (!m_settings.historyEnabled())
        return;
    const UsageSnapshot* snapshot = usage ? usage : m_usage.get();
    if (!snapshot)
        return;
    const QString day = snapshot->day.isEmpty() ? DayKey::string(now, m_environment.calendar()) : snapshot->day;
    // Waits are today's: they join only a record of today.
    const bool today = day == DayKey::string(now, m_environment.calendar());
    // Today's record is not written before the waits it already holds are
    // read back: writing it sooner would lose them.
    if (today && !m_todayWaitsRestored)
        return;
    DayAggregate record(day, snapshot->byKey, today ? waitRows() : QList<DayAggregate::Wait> {}, false);
    if (std::any_of(record.waits.cbegin(), record.waits.cend(), [](const DayAggregate::Wait& wait) { return wait.agent; }))
        record.waitsClock = m_environment.startClock();
    const std::chrono::nanoseconds mono = m_environment.monotonicNow();
    if (m_lastHistoryWrite && m_lastHistoryWrite->record == record)
        return;
    if (m_historyWriting && *m_historyWriting == record)
        return;
    if (m_lastHistoryWrite && !force && mono - m_lastHistoryWrite->at < historyWriteSpacing)
        return;
    m_historyWriting = record;
    const UsageHistoryStore store = m_history;
    whenFinished(runInBackground(
                     [store, record, keepWaits = !today]() mutable {
                         // A past day keeps the waits its file holds.
                         if (keepWaits) {
                             if (const std::optional<DayAggregate> stored = store.read(record.day)) {
                                 record.setWaits(stored->waits);
                                 record.waitsClock = stored->waitsClock;
                             }
                         }
                         QString error;
                         const bool written = store.write(record, &error);
                         if (!written)
                             qCWarning(lcMonitor) << "history: could not write" << record.day << error;
                         return written;
                     },
                     historyPool()),
        this, [this, record, mono](bool written) {
            if (m_historyWriting == record)
                m_historyWriting.reset();
            if (written)
                m_lastHistoryWrite = HistoryWrite {mono, record};
        });
}

void PortMonitor::saveFinishedDayWaits(const QDateTime& now, const Calendar& calendar)
{
    const QString today = DayKey::string(now, calendar);
    if (m_settings.historyEnabled() && !m_waitsDay.isEmpty() && m_waitsDay != today && !m_waits.today.isEmpty()) {
        const QString day = m_waitsDay;
        const QList<DayAggregate::Wait> waits = waitRows();
        const UsageHistoryStore store = m_history;
        runInBackground(
            [store, day, waits] {
                DayAggregate record = store.read(day).value_or(DayAggregate(day, {}, {}, false));
                record.setWaits(waits);
                QString error;
                if (!store.write(record, &error))
                    qCWarning(lcMonitor) << "history: could not write the waits of" << day << error;
            },
            historyPool());
    }
    m_waitsDay = today;
}

void PortMonitor::backfillHistory(const QDateTime& now)
{
    if (m_backfilling)
        return;
    const Calendar calendar = m_environment.calendar();
    const QList<QDateTime> window = backfillWindow(now, calendar);
    if (window.isEmpty())
        return;
    const QDateTime first = window.front();
    const QDateTime last = window.back();
    // What the day's first update gathered counts only for this window.
    std::shared_ptr<UsageDays> gathered = std::exchange(m_pastDays, nullptr);
    if (gathered && gathered->earliest() != first)
        gathered.reset();
    m_backfilling = true;
    const UsageHistoryStore store = m_history;
    const QString claudeRoot = m_usageTracker.claudeRoot();
    const QString codexRoot = m_usageTracker.codexRoot();
    // The check of the 30 day files and the rebuild both run in the
    // background, on the history thread, so they fall in line with the writes.
    whenFinished(runInBackground(
                     [store, calendar, first, last, claudeRoot, codexRoot, gathered] {
                         QList<QDateTime> missing;
                         for (const QDateTime& day : DayKey::days(first, last, calendar)) {
                             const std::optional<DayAggregate> stored = store.read(DayKey::string(day, calendar));
                             if (!stored || !stored->complete)
                                 missing.append(day);
                         }
                         if (missing.isEmpty())
                             return;
                         const auto usage = gathered
                             ? UsageTracker::backfill(*gathered, missing, claudeRoot, codexRoot)
                             : UsageTracker::backfill(missing, claudeRoot, codexRoot, calendar);
                         for (const QDateTime& day : std::as_const(missing)) {
                             const QString key = DayKey::string(day, calendar);
                             const std::optional<DayAggregate> stored = store.read(key);
                             DayAggregate record(key, usage.value(key), stored ? stored->waits : QList<DayAggregate::Wait> {}, true);
                             QString error;
                             if (!store.write(record, &error))
                                 qCWarning(lcMonitor) << "history: could not write the rebuilt day" << key << error;
                         }
                     },
                     historyPool()),
        this, [this] {
            m_backfilling = false;
            m_backfillDone = true;
            sendWeeklyReportIfDue(m_environment.now());
        });
}

// ---- Weekly report --------------------------------------------------------------

void PortMonitor::sendWeeklyReportIfDue(const QDateTime& now)
{
    if (!m_backfillDone || !m_settings.weeklyReportEnabled())
        return;
    const Calendar calendar = m_environment.calendar();
    const std::optional<QString> week = WeeklyReport::due(now, m_settings.lastWeeklyReportWeek(), calendar);
    if (!week)
        return;
    // From here on the week counts as handled, whatever follows.
    m_settings.setLastWeeklyReportWeek(week);
    const QDateTime thisWeek = WeeklyReport::weekStart(now, calendar);
    QDateTime lastWeek = calendar.addingDays(thisWeek, -7);
    if (!lastWeek.isValid())
        lastWeek = thisWeek;
    QDateTime weekBefore = calendar.addingDays(lastWeek, -7);
    if (!weekBefore.isValid())
        weekBefore = lastWeek;
    const UsageHistoryStore store = m_history;
    const auto records = [store, calendar](const QDateTime& from, const QDateTime& to) {
        QList<DayAggregate> result;
        if (!(from < to))
            return result;
        for (const QDateTime& day : DayKey::days(from, to.addSecs(-1), calendar)) {
            if (std::optional<DayAggregate> record = store.read(DayKey::string(day, calendar)))
                result.append(*record);
        }
        return result;
    };
    whenFinished(runInBackground(
                     [records, thisWeek, lastWeek, weekBefore] {
                         return WeeklyReport::summary(records(lastWeek, thisWeek), records(weekBefore, lastWeek));
                     },
                     historyPool()),
        this, [this](const WeeklyReport::Summary& summary) {
            if (const std::optional<UserAlert> alert = WeeklyReport::alert(summary))
                postAlert(*alert);
        });
}

} // namespace pomarel
