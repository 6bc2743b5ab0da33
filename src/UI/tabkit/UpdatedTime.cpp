#include "UI/tabkit/UpdatedTime.h"

#include <QCoreApplication>
#include <QLocale>

namespace pomarel::UpdatedTime {

QString text(const std::optional<QDateTime>& updated)
{
    if (!updated)
        return {};
    return QCoreApplication::translate("UpdatedTime", "Updated %1").arg(clockTime(*updated));
}

QString clockTime(const QDateTime& at)
{
    // The locale's long time format (hours, minutes and seconds) without its
    // time zone.
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t')).replace(QStringLiteral("  "), QStringLiteral(" "));
    return locale.toString(at.toLocalTime().time(), format.trimmed());
}

} // namespace pomarel::UpdatedTime
