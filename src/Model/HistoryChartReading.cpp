#include "Model/HistoryChartReading.h"

#include <QCoreApplication>
#include <QStringList>

namespace pomarel {

QString HistoryChartReading::summaryText(HistoryRange range, const QString& total,
    const std::optional<std::pair<QString, QString>>& peak, const std::optional<std::pair<QString, QString>>& largest)
{
    QStringList pieces {HistoryRanges::title(range), QCoreApplication::translate("HistoryChartReading", "Total %1").arg(total)};
    if (peak)
        pieces.append(
            QCoreApplication::translate("HistoryChartReading", "Highest day %1 on %2").arg(peak->first, peak->second));
    if (largest)
        pieces.append(
            QCoreApplication::translate("HistoryChartReading", "Largest: %1, %2").arg(largest->first, largest->second));
    return pieces.join(QStringLiteral(". ")) + u'.';
}

} // namespace pomarel
