#include "Model/HistoryTotals.h"

#include "Model/Formatters.h"
#include "Model/HistoryFormat.h"
#include "Model/WholeNumber.h"

#include <QCoreApplication>

namespace pomarel {

HistoryTotals HistoryTotals::of(const QList<DayAggregate>& days)
{
    HistoryTotals totals;
    for (const DayAggregate& day : days) {
        for (const DayAggregate::Usage& row : day.usage) {
            totals.cost += row.costUSD;
            totals.tokens = WholeNumber::saturatingSum({totals.tokens, row.input, row.output, row.cacheWrite, row.cacheRead});
        }
        totals.waited += day.waitTotalSec;
    }
    return totals;
}

bool HistoryTotals::showsWaited() const
{
    return waited >= 60 && WholeNumber::truncated(waited).has_value();
}

QString HistoryTotals::text() const
{
    const QString costText = HistoryFormat::dollars(cost);
    const QString tokenText = Formatters::tokens(tokens);
    if (showsWaited())
        return QCoreApplication::translate("HistoryTotals", "%1 · %2 tokens · waited %3")
            .arg(costText, tokenText, HistoryFormat::duration(waited));
    return QCoreApplication::translate("HistoryTotals", "%1 · %2 tokens").arg(costText, tokenText);
}

QList<HistoryTotals::Part> HistoryTotals::parts() const
{
    const QString whole = text();
    const QString costText = HistoryFormat::dollars(cost);
    const QString tokenText = Formatters::tokens(tokens);
    QList<Part> result;
    const qsizetype at = whole.indexOf(costText);
    if (at < 0)
        return {{whole, Emphasis::plain}};
    if (at > 0)
        result.append({whole.left(at), Emphasis::plain});
    result.append({costText, Emphasis::figure});
    QString rest = whole.mid(at + costText.size());
    if (const qsizetype t = rest.indexOf(tokenText); t >= 0) {
        if (t > 0)
            result.append({rest.left(t), Emphasis::plain});
        result.append({tokenText, Emphasis::figure});
        rest = rest.mid(t + tokenText.size());
    }
    const QString separator = QStringLiteral(" · ");
    if (const qsizetype s = rest.lastIndexOf(separator); showsWaited() && s >= 0) {
        result.append({rest.left(s + separator.size()), Emphasis::plain});
        result.append({rest.mid(s + separator.size()), Emphasis::waiting});
    } else if (!rest.isEmpty()) {
        result.append({rest, Emphasis::plain});
    }
    return result;
}

} // namespace pomarel
