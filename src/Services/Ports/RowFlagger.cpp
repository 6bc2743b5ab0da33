/*
 * Takes one refresh of rows and returns them in the same order with flags set on the killable dev
 * rows. Two flags follow from the current data alone, while idle depends on streak counters kept
 * between calls. Each call counts as one pass: it reads the counters of the previous pass and
 * replaces them at the end, so calling it twice for one refresh would advance the streaks twice.
 */
#include "Services/Ports/RowFlagger.h"

#include <QFile>
#include <sys/stat.h>

namespace pomarel {

namespace {

bool pathExists(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

size_t qHash(const RowFlagger::Key& key, size_t seed)
{
    return qHashMulti(seed, key.pid, key.startSec.has_value(), key.startSec.value_or(0));
}

QList<PortRow> RowFlagger::apply(const QList<PortRow>& rows, const QHash<qint32, qint32>& parentPid, quint64 now,
    double idleHours, const std::function<bool(const QString&)>& folderExists)
{
    const auto exists = folderExists ? folderExists : std::function<bool(const QString&)>(pathExists);
    const double idleSeconds = idleHours * 3600.0;
    QHash<Key, int> newQuiet;
    QHash<Key, int> newIdleActive;
    QList<PortRow> result;
    result.reserve(rows.size());

    for (PortRow row : rows) {
        if (row.group != ProcessGroup::dev || !row.isKillable) {
            result.append(std::move(row));
            continue;
        }
        RowFlags flags;
        if (parentPid.value(row.pid, 0) == 1)
            flags.insert(RowFlag::parentExited);
        if (row.cwd && *row.cwd != QLatin1String("/") && !exists(*row.cwd))
            flags.insert(RowFlag::folderDeleted);

        // An unknown start, or one not before `now`, gives age 0, which also keeps the unsigned
        // subtraction from wrapping.
        const quint64 age = (row.startSec && *row.startSec < now) ? now - *row.startSec : 0;
        const bool quiet
            = row.inboundConnections == 0 && row.cpuPercent && *row.cpuPercent < 0.5 && double(age) >= idleSeconds;
        const Key key {row.pid, row.startSec};

        // An idle row that turns busy counts 1, then 2, and keeps its flag; the third busy pass
        // gives 3, so it enters neither map and starts afresh. One quiet pass in between resets
        // the count to 0.
        if (const auto it = idleActiveStreak.constFind(key); it != idleActiveStreak.cend()) {
            const int count = quiet ? 0 : *it + 1;
            if (count <= 2) {
                newIdleActive.insert(key, count);
                flags.insert(RowFlag::idle);
            }
        } else if (quiet) {
            const int count = quietStreak.value(key, 0) + 1;
            newQuiet.insert(key, count);
            if (count > 2) {
                newIdleActive.insert(key, 0);
                flags.insert(RowFlag::idle);
            }
        }
        row.flags = flags;
        result.append(std::move(row));
    }
    // Only rows met in this pass were copied over, so the streaks of processes that have gone
    // disappear here.
    quietStreak = std::move(newQuiet);
    idleActiveStreak = std::move(newIdleActive);
    return result;
}

} // namespace pomarel
