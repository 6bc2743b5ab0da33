#pragma once

// What the monitor's source files share: its log category and the way its
// background results come back to the main thread (whenFinished).

#include "Platform/BackgroundTask.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

namespace pomarel {

// The monitor's files (day records, the turns handed over at quit) are read
// and written by one thread, in the order asked.
QThreadPool* historyPool();

} // namespace pomarel
