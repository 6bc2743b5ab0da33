#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pomarel::UpdatedTime {

// "Updated" and the time of a refresh as the desktop's clock shows time
// (hours, minutes and seconds, no date); empty for none.
QString text(const std::optional<QDateTime>& updated);
// A time of day as the desktop's clock shows it, with seconds.
QString clockTime(const QDateTime& at);

} // namespace pomarel::UpdatedTime
