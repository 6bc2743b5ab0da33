/*
 * Judges the process from a single reading of its stat, so start time, group and terminal belong
 * together; a failed read or check gives false.
 */
#include "Platform/TerminalForeground.h"

#include "Platform/ProcFs.h"
#include "Platform/TerminalDevice.h"

namespace pomarel::TerminalForeground {

bool holds(qint32 pid, quint64 startSec, const std::optional<QString>& ttyPath)
{
    if (pid <= 0)
        return false;
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
    // A pid can be reused once its process ends; the start second tells the two apart.
    if (!stat || stat->isZombie() || ProcFs::startSecFromTicks(stat->startTicks) != startSec)
        return false;
    if (stat->ttyNr == 0 || stat->tpgid <= 0 || stat->tpgid != stat->pgid)
        return false;
    if (ttyPath) {
        const std::optional<QString> device = TerminalDevice::name(quint32(stat->ttyNr));
        if (!device || QStringLiteral("/dev/") + *device != *ttyPath)
            return false;
    }
    return true;
}

} // namespace pomarel::TerminalForeground
