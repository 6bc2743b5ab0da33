/*
 * Words and colours a leftover tag; the clock is read once, at construction, so an idle time does
 * not advance by itself.
 */
#include "UI/ports/LeftoverPill.h"

#include "UI/kit/DisplayText.h"
#include "Model/Formatters.h"

#include <QDateTime>

namespace pomarel {

LeftoverPill::LeftoverPill(const LeftoverTag& tag, std::optional<quint64> startSec, QWidget* parent)
    : Pill(
        text(tag, startSec, QDateTime::currentSecsSinceEpoch()), tag.isOrphan ? Palette::orange : Palette::idle, parent)
{
    setToolTip(DisplayText::tooltip(tag.reason));
}

QString LeftoverPill::text(const LeftoverTag& tag, std::optional<quint64> startSec, qint64 now)
{
    if (tag.isOrphan || !startSec)
        return tag.title();
    // Cast before subtracting: a start later than now gives a negative difference, not a huge
    // unsigned one.
    return tr("idle") + u' ' + Formatters::uptime(now - qint64(*startSec));
}

} // namespace pomarel
