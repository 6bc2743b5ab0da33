#pragma once

#include "Model/HistoryModel.h"
#include "Platform/Calendar.h"
#include "Shared/RelayMessage.h"

#include <QString>

namespace pomarel::UsageHistoryPhone {

// The phone's usage history of `model`'s range, the days ending with its
// today: the first six legend entries of its cost and token charts as the
// series, each day's amount of each and the seconds agents waited, and its
// first fifteen projects; brought within the answer's size budget, or the
// "too_large" refusal.
RelayMessage::UsageHistory answer(
    const QString& requestId, const HistoryModel& model, const Calendar& calendar, double ts);

} // namespace pomarel::UsageHistoryPhone
