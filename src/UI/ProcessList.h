#pragma once

#include <QString>
#include <QStringList>

namespace pomarel::ProcessList {

// How a confirmation names the processes a stop will signal: at most the
// first eight.
struct Preview {
    QString shown; // the first 8 entries joined by ", "
    QString more; // " and N more" beyond the eighth; empty for 8 or fewer
    bool operator==(const Preview&) const = default;
};

inline constexpr int previewLimit = 8;

Preview preview(const QStringList& processes);

} // namespace pomarel::ProcessList
