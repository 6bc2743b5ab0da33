#include "Shared/ShortTime.h"

#include <QRegularExpression>

namespace pomarel::ShortTime {

QString of(const QDateTime& at, const QLocale& locale)
{
    // The seconds field with the separator before it.
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    const QString format = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return locale.toString(at.toLocalTime().time(), format);
}

} // namespace pomarel::ShortTime
