#pragma once

#include "Model/DayAggregate.h"

#include <QList>
#include <QString>

namespace pomarel::CSVExporter {

// One line per usage row of the days (in the order given), after a header;
// every line ends with CR LF. Wait rows are not exported.
QString csv(const QList<DayAggregate>& days);
// A text value made safe for a CSV cell: an apostrophe before a leading
// = + - @ tab or carriage return (so spreadsheets do not take it for a
// formula), then quoted with doubled quotes when it holds a comma, a quote
// or a line break.
QString cell(const QString& value);
// Writes csv(days) as UTF-8 to `path` (through a symbolic link to its
// target), replacing the file atomically. False with the reason in `error`.
bool write(const QString& path, const QList<DayAggregate>& days, QString* error = nullptr);

} // namespace pomarel::CSVExporter
