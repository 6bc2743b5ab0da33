#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pomarel::ShortTime {

// The local hour and minute of `at` as `locale` writes a short time, without
// the seconds that some locales' short format holds (the C locale's does):
// "14:05", "2:05 PM", "14.05".
QString of(const QDateTime& at, const QLocale& locale = QLocale());

} // namespace pomarel::ShortTime
