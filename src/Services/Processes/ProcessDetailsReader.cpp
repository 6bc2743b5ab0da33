/*
 * Gathers one process's record from separate reads of /proc, each of which may fail alone and then
 * leaves its own field unset. The stat record comes from the caller's scan or a fresh read, and
 * the remaining reads follow whether or not it was found.
 */
#include "Services/Processes/ProcessDetailsReader.h"

#include "Platform/ProcFs.h"
#include "Platform/ProcMemory.h"
#include "Services/Processes/ProcessInspector.h"

#include <ctime>
#include <sys/stat.h>

namespace pomarel::ProcessInspector {

namespace {

// The kernel shows a deleted folder or program as its old path followed by
// " (deleted)". The suffix is dropped when the link's target really is gone
// (no links left), so the path is the one the process was started in.
std::optional<QString> withoutDeletedSuffix(std::optional<QString> path, qint32 pid, const char* leaf)
{
    static const QString suffix = QStringLiteral(" (deleted)");
    if (!path || !path->endsWith(suffix))
        return path;
    char link[48];
    std::snprintf(link, sizeof link, "/proc/%d/%s", pid, leaf);
    struct stat st { };
    // stat() follows the link to the folder or program itself, so one whose real name ends in "
    // (deleted)" still has links and keeps its full path.
    if (::stat(link, &st) == 0 && st.st_nlink == 0)
        path->chop(suffix.size());
    return path;
}

} // namespace

std::optional<QString> currentFolder(qint32 pid)
{
    std::optional<QString> cwd = withoutDeletedSuffix(ProcFs::cwd(pid), pid, "cwd");
    if (cwd && cwd->isEmpty())
        return std::nullopt;
    return cwd;
}

quint64 monotonicNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1'000'000'000ULL + quint64(ts.tv_nsec);
}

ProcessDetails details(qint32 pid, const ProcFs::ScanItem* scanned)
{
    ProcessDetails result;
    result.pid = pid;
    std::optional<ProcFs::Stat> read;
    if (!scanned)
        read = ProcFs::readStat(pid);
    if (const ProcFs::Stat* stat = scanned ? &scanned->stat : read ? &*read : nullptr) {
        result.ppid = stat->ppid;
        result.pgid = stat->pgid;
        result.uid = scanned ? ProcFs::uid(pid, scanned->uid) : ProcFs::uid(pid);
        const quint64 ticks = stat->utimeTicks + stat->stimeTicks;
        const quint64 perSecond = ProcFs::clockTicksPerSecond();
        // Whole seconds and the rest are converted apart, so that a large tick count is not
        // multiplied by a billion and overflowed. At 100 ticks a second, 250 ticks give 2 s plus
        // 50 ticks, or 2,500,000,000 ns.
        if (perSecond > 0)
            result.cpuTimeNs = ticks / perSecond * 1'000'000'000ULL + ticks % perSecond * 1'000'000'000ULL / perSecond;
    }
    result.executablePath = withoutDeletedSuffix(ProcFs::exePath(pid), pid, "exe");
    result.cwd = currentFolder(pid);
    // The empty key set means the environment is not read.
    if (auto arguments = processArguments(pid, {}))
        result.arguments = std::move(arguments->arguments);
    result.memoryBytes = ProcMemory::residentBytes(pid);
    result.sampledAtNs = monotonicNs();
    return result;
}

} // namespace pomarel::ProcessInspector
