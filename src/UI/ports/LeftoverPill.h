#pragma once

#include "Model/LeftoverTag.h"
#include "UI/kit/Pill.h"

#include <optional>

namespace pomarel {

// Why a row counts as left behind: an orange "orphan" pill, or an "idle" pill
// that tells how long ago the idle process started ("idle 2h 5m"), with the
// tag's reasons as its tooltip.
class LeftoverPill : public Pill {
    Q_OBJECT
public:
    LeftoverPill(const LeftoverTag& tag, std::optional<quint64> startSec, QWidget* parent = nullptr);

    // The pill's text for a start time (seconds since 1970) at `now`; a start
    // in the future reads as 0 s ago.
    static QString text(const LeftoverTag& tag, std::optional<quint64> startSec, qint64 now);
};

} // namespace pomarel
