#pragma once

#include "Model/UsageSnapshot.h"
#include "Model/WaitSnapshot.h"
#include "Services/Usage/UsageHistoryStore.h"

#include <QList>
#include <QObject>
#include <memory>

namespace pomarel {

// What the usage history window reads of the monitor: the folder of day
// files, today's live usage and today's waits, with a notice when either of
// the last two changes. The application hands the window an adapter over the
// monitor; tests hand it a fake. Main thread only.
class HistorySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual UsageHistoryStore history() const = 0;
    // Today's usage; null before the first usage update.
    virtual std::shared_ptr<const UsageSnapshot> usage() const = 0;
    // Today's waited time per agent.
    virtual QList<WaitTotal> waitsToday() const = 0;

Q_SIGNALS:
    void usageChanged();
    void waitsChanged();
};

} // namespace pomarel
