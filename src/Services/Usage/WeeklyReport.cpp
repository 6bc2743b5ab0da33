/*
 * Decides when a weekly usage report is due and turns day records into its notification text.
 * due() compares the key of the current ISO week with the last one sent, so the caller has to keep
 * the key it returns. summary() folds two weeks of records into one Summary, which alert() then
 * formats as lines of translated text. Nothing is stored here between calls.
 */
#include "Services/Usage/WeeklyReport.h"

#include "Model/Formatters.h"
#include "Model/TokenCount.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <cmath>

namespace pomarel::WeeklyReport {

namespace {

// This file's texts, translated under the context "WeeklyReport".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(WeeklyReport)
};

} // namespace

QString weekKey(const QDateTime& date, const Calendar& calendar)
{
    const Calendar::IsoWeek week = calendar.isoWeek(date);
    return QStringLiteral("%1-W%2").arg(week.year, 4, 10, QChar(u'0')).arg(week.week, 2, 10, QChar(u'0'));
}

QDateTime weekStart(const QDateTime& date, const Calendar& calendar)
{
    const QDate day = calendar.date(date);
    if (!day.isValid())
        return calendar.startOfDay(date);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back 2 days and a
    // Sunday 6.
    return calendar.startOfDay(day.addDays(1 - day.dayOfWeek()));
}

std::optional<QString> due(const QDateTime& now, const std::optional<QString>& lastSentWeek, const Calendar& calendar)
{
    const QString key = weekKey(now, calendar);
    // An empty lastSentWeek equals no key, so a first report can be due.
    if (lastSentWeek == key)
        return std::nullopt;
    const QDate monday = calendar.date(weekStart(now, calendar));
    // 09:00 on Monday; when a clock change skips it, the next time that exists.
    QDateTime nine(monday, QTime(9, 0), calendar.timeZone());
    if (!nine.isValid())
        return std::nullopt;
    // Later moments of the same week count too: with nothing sent yet, a first check on Thursday
    // still gets the key.
    if (now >= nine)
        return key;
    return std::nullopt;
}

Summary summary(const QList<DayAggregate>& lastWeek, const QList<DayAggregate>& previousWeek)
{
    Summary result;
    QHash<QString, double> projects;
    QStringList order;
    for (const DayAggregate& day : lastWeek) {
        for (const DayAggregate::Usage& row : day.usage) {
            result.costUSD += row.costUSD;
            // QHash has no fixed iteration order, so this list keeps the order of first appearance
            // for the tie rule below.
            if (!projects.contains(row.project))
                order.append(row.project);
            projects[row.project] += row.costUSD;
            result.tokens = TokenUsage::add(result.tokens,
                TokenUsage {row.input, row.output, row.cacheWrite, row.cacheRead, 0}.tokens());
        }
        result.waitHours += day.waitTotalSec / 3600.0;
    }
    double previous = 0;
    for (const DayAggregate& day : previousWeek) {
        for (const DayAggregate::Usage& row : day.usage)
            previous += row.costUSD;
    }
    // On a tie, the project met first.
    double top = 0;
    // Starting from 0 with a strict comparison leaves topProject unset when no project has a cost
    // above 0.
    for (const QString& project : std::as_const(order)) {
        if (projects.value(project) > top) {
            top = projects.value(project);
            result.topProject = project;
        }
    }
    // Costs of 15 after 12 give 0.25; without an earlier cost the change stays unset, which avoids
    // a division by zero.
    if (!previousWeek.isEmpty() && previous > 0)
        result.costChange = result.costUSD / previous - 1;
    return result;
}

std::optional<UserAlert> alert(const Summary& summary)
{
    if (summary.tokens < 1)
        return std::nullopt;
    const QLocale locale;
    QStringList lines;
    const QString cost = QStringLiteral("$") + TokenCount::fixed(summary.costUSD, summary.costUSD >= 100 ? 0 : 2);
    lines.append((summary.tokens == 1 ? Tr::tr("%1 at API prices · %2 token") : Tr::tr("%1 at API prices · %2 tokens"))
            .arg(cost, TokenCount::text(summary.tokens)));
    if (summary.costChange) {
        const double percent = std::round(*summary.costChange * 100);
        const QString sign = percent < 0 ? QString() : locale.positiveSign();
        lines.append(Tr::tr("%1 vs the week before").arg(sign + Formatters::percent(percent, 0)));
    }
    if (summary.topProject)
        lines.append(Tr::tr("Top project: %1").arg(*summary.topProject));
    // Waits under 0.1 h, which is 6 minutes, get no line.
    if (summary.waitHours >= 0.1)
        lines.append(Tr::tr("Agents waited %1 h for you").arg(locale.toString(summary.waitHours, 'f', 1)));
    UserAlert result;
    result.title = Tr::tr("Your agents last week");
    result.body = lines.join(u'\n');
    result.opensHistory = true;
    return result;
}

} // namespace pomarel::WeeklyReport
