#pragma once

#include <QString>
#include <QStringList>

namespace pomarel::ProcessList {

struct Preview {
    // The first eight entries joined with ", ".
    QString shown;
    // Empty for eight entries or fewer, else " and N more".
    QString more;
};

// The short list of processes a stop confirmation names: `more` goes right
// after `shown` in the message.
Preview preview(const QStringList& entries);

// "Will stop N processes: a (1), b (2) and 3 more." (one process: "Will stop
// 1 process: …").
QString willStop(const QStringList& entries);

} // namespace pomarel::ProcessList
