/*
 * Collects token usage for a fixed set of calendar days and adds it up per day and key on request.
 * dayOf() maps a time to an index into the sorted days, which m_codex and the Claude records
 * share, and keyIndex() interns project, agent and model as a number that result() turns back into
 * a key. The order of feeding matters: a later Claude copy replaces an earlier one, and a Codex
 * file's lines must come in order with one CodexSession per file.
 */
#include "Services/Usage/UsageDays.h"

#include "Services/Ports/GitBranch.h"
#include "Services/Usage/UsageProject.h"

#include <algorithm>

namespace pomarel {

namespace {

QString readKey(const UsageTracker::Found& file)
{
    return QString::number(file.device) + u':' + QString::number(file.inode) + u':' + file.path;
}

} // namespace

UsageDays::UsageDays(const QList<QDateTime>& days, const Calendar& calendar)
{
    if (days.isEmpty())
        return;
    m_earliest = *std::min_element(days.cbegin(), days.cend());
    m_since = UsageTracker::stamp(m_earliest);
    for (const QDateTime& instant : days) {
        const QDate date = calendar.date(instant);
        const QString key = Calendar::dayKey(date);
        if (std::any_of(m_days.cbegin(), m_days.cend(), [&](const Day& day) { return day.key == key; }))
            continue;
        // The end is the next date's start rather than 24 hours on, so days of 23 or 25 hours at a
        // clock change are covered whole.
        m_days.push_back(Day {key, calendar.startOfDay(date).toMSecsSinceEpoch(),
            calendar.startOfDay(date.addDays(1)).toMSecsSinceEpoch()});
    }
    std::sort(m_days.begin(), m_days.end(), [](const Day& a, const Day& b) { return a.startMs < b.startMs; });
    m_codex.resize(m_days.size());
}

int UsageDays::dayOf(qint64 ms) const
{
    const auto after = std::upper_bound(
        m_days.cbegin(), m_days.cend(), ms, [](qint64 value, const Day& day) { return value < day.startMs; });
    if (after == m_days.cbegin())
        return -1;
    const auto day = after - 1;
    // The wanted days need not be adjacent, so a time past the end of the day found lies in a gap.
    return ms < day->endMs ? int(day - m_days.cbegin()) : -1;
}

bool UsageDays::wants(const QDateTime& day) const
{
    return dayOf(day.toMSecsSinceEpoch()) >= 0;
}

QString UsageDays::project(const std::optional<QString>& cwd)
{
    if (!cwd)
        return QStringLiteral("—");
    auto found = m_projects.constFind(*cwd);
    // The name is worked out once per folder; a folder that is not absolute is not searched for a
    // repository.
    if (found == m_projects.cend())
        found = m_projects.insert(
            *cwd, UsageProject::name(cwd, cwd->startsWith(u'/') ? GitBranch::repository(*cwd) : std::nullopt));
    return *found;
}

int UsageDays::keyIndex(const std::optional<QString>& cwd, const QString& agent, const QString& model)
{
    UsageKey key {project(cwd), agent, model};
    const auto found = m_keyIndex.constFind(key);
    if (found != m_keyIndex.cend())
        return *found;
    const int index = int(m_keys.size());
    m_keyIndex.insert(key, index);
    m_keys.append(std::move(key));
    return index;
}

void UsageDays::addClaude(const QList<UsageTracker::ClaudeLine>& lines, const QString& path)
{
    // Lines of one file mostly share their folder and model.
    const std::optional<QString>* lastCwd = nullptr;
    const QString* lastModel = nullptr;
    int lastKey = -1;
    for (const UsageTracker::ClaudeLine& line : lines) {
        // A cheap check on the text before the stamp is parsed; dayOf() still decides, as unwanted
        // days may lie after m_since.
        if (!m_since.isEmpty() && QByteArrayView(line.stamp) < QByteArrayView(m_since))
            continue;
        const std::optional<qint64> ms = UsageTracker::parseMs(line.stamp);
        if (!ms)
            continue;
        const int day = dayOf(*ms);
        if (day < 0)
            continue;
        // The pointers refer into `lines`, which outlives the loop; lastModel is set whenever
        // lastCwd is.
        if (!lastCwd || *lastCwd != line.cwd || *lastModel != line.model)
            lastKey = keyIndex(line.cwd, QStringLiteral("claude"), line.model);
        lastCwd = &line.cwd;
        lastModel = &line.model;
        // insert() replaces the record under the same key, day included, so a message read again
        // under another day moves there and is not counted twice.
        m_claude.insert(UsageTracker::entryKey(line, path, quint64(line.offset)), Record {day, lastKey, line.usage});
    }
}

void UsageDays::addCodex(CodexSession& session, const UsageTracker::CodexLine& line)
{
    if (const auto* context = std::get_if<UsageTracker::CodexContext>(&line)) {
        if (context->cwd)
            session.cwd = context->cwd;
        if (context->model)
            session.model = *context->model;
        return;
    }
    const auto& tokens = std::get<UsageTracker::CodexTokens>(line);
    if (!tokens.total)
        return;
    const int day = dayOf(tokens.at.toMSecsSinceEpoch());
    // Totals are cumulative: after 100 on an unwanted day, a 150 on a wanted one adds 50, and a
    // repeated or lower total adds nothing.
    if (*tokens.total > session.highest && day >= 0) {
        qint64& input = m_codex[size_t(day)][keyIndex(session.cwd, QStringLiteral("codex"), session.model)];
        input = TokenUsage::add(input, *tokens.total - session.highest);
    }
    // Raised on unwanted days too, or their tokens would be charged to the next wanted day.
    session.highest = std::max(session.highest, *tokens.total);
}

void UsageDays::markRead(const UsageTracker::Found& file)
{
    m_read.insert(readKey(file));
}

bool UsageDays::wasRead(const UsageTracker::Found& file) const
{
    return m_read.contains(readKey(file));
}

QHash<QString, QHash<UsageKey, TokenUsage>> UsageDays::result(const QList<QDateTime>& only) const
{
    std::vector<bool> chosen(m_days.size(), only.isEmpty());
    for (const QDateTime& day : only) {
        const int index = dayOf(day.toMSecsSinceEpoch());
        if (index >= 0)
            chosen[size_t(index)] = true;
    }
    QHash<QString, QHash<UsageKey, TokenUsage>> result;
    for (const Record& record : m_claude) {
        if (chosen[size_t(record.day)])
            result[m_days[size_t(record.day)].key][m_keys[record.key]] += record.usage;
    }
    for (size_t day = 0; day < m_codex.size(); ++day) {
        if (!chosen[day])
            continue;
        for (auto it = m_codex[day].cbegin(); it != m_codex[day].cend(); ++it) {
            // The growth of a total has no split by kind, so it is all booked as input.
            qint64& input = result[m_days[day].key][m_keys[it.key()]].input;
            input = TokenUsage::add(input, it.value());
        }
    }
    return result;
}

} // namespace pomarel
