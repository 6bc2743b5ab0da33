#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pomarel::ProcFs {

// The fields of /proc/<pid>/stat that Pomarel uses. `comm` is the raw kernel
// command name (at most 15 bytes, may hold spaces and parentheses).
struct Stat {
    qint32 pid = 0;
    QByteArray comm;
    char state = 0; // 'R', 'S', 'T', 'Z', ...
    qint32 ppid = 0;
    qint32 pgid = 0;
    qint32 session = 0;
    qint32 ttyNr = 0; // 0 when the process has no controlling terminal
    qint32 tpgid = -1; // the foreground process group of that terminal, -1 without one
    quint64 utimeTicks = 0;
    quint64 stimeTicks = 0;
    quint64 startTicks = 0; // clock ticks after boot
    // Tells one program image from the next in the same process: it changes
    // when the process starts another program in its place (exec). 0 when
    // the file does not show the image's addresses.
    quint64 imageMark = 0;

    bool isZombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// Parses the text of a stat file. The command name is taken between the first
// "(" and the last ")", so names with blanks or ")" parse correctly; the
// numeric fields are counted from the last ")".
std::optional<Stat> parseStat(const char* data, std::size_t size);

// Reads /proc/<pid>/stat; nothing when the process is gone or unreadable.
std::optional<Stat> readStat(qint32 pid);

// The owner of /proc/<pid>, which is the process's effective user id unless
// the process made itself non-dumpable (then root).
std::optional<quint32> owner(qint32 pid);
// The effective user id from /proc/<pid>/status.
std::optional<quint32> effectiveUid(qint32 pid);
// The effective user id, read the cheap way where that is exact: the owner of
// /proc/<pid>, and the status file only when the owner is root and this
// process is not (a non-dumpable process of ours shows as root there).
std::optional<quint32> uid(qint32 pid);
// The same for a process whose /proc owner was found to be `owner` a moment
// ago.
std::optional<quint32> uid(qint32 pid, quint32 owner);

// Boot time in seconds since 1970 (/proc/stat "btime"), read once per run.
quint64 bootTimeSec();
// Kernel clock ticks per second (sysconf(_SC_CLK_TCK)).
quint64 clockTicksPerSecond();
// A start time in ticks after boot as whole seconds since 1970.
quint64 startSecFromTicks(quint64 startTicks);
// Whether `pid` is still the process that started in second `startSec` and
// has not ended (a zombie has).
bool isRunning(qint32 pid, quint64 startSec);
// This boot's identifier (/proc/sys/kernel/random/boot_id), read once per run;
// empty when unreadable.
QByteArray bootId();

// The start, in clock ticks after boot, of the earliest of `pid`'s threads
// other than its first one; nothing when it has no other thread (or is
// gone). Threads that a process had before it started another program in
// its place ended with that exec, so in a process that did, this is when
// its present program was already running.
std::optional<quint64> firstOtherThreadStartTicks(qint32 pid);

// The raw NUL-separated argument and environment blocks; nothing when the
// process is gone or the file is unreadable.
std::optional<QByteArray> readCmdline(qint32 pid);
std::optional<QByteArray> readEnviron(qint32 pid);
// The process's executable and working folder; nothing when unreadable.
std::optional<QString> exePath(qint32 pid);
std::optional<QString> cwd(qint32 pid);

// One process as the table scan sees it.
struct ScanItem {
    Stat stat;
    quint32 uid = 0;
};

// Reads stat and owner of every process in /proc, in directory order: per
// process the stat file is opened, read once and its owner taken with fstat.
// The owner is that of /proc/<pid>, so a non-dumpable process shows as root's
// (uid() tells such a process apart where one process is asked about).
// Processes that vanish during the scan are left out. No fixed limit.
std::vector<ScanItem> scan();

// The same for the processes `roots` and everything below them only: each
// process's children are read from the children files of its threads
// (/proc/<pid>/task/<tid>/children), so following a few process trees costs
// the size of the trees, not of the machine. Roots first, then their
// descendants breadth-first, each once; gone processes left out.
std::vector<ScanItem> scanTrees(const std::vector<qint32>& roots);

// One process folder of /proc as its listing names it: the pid, and the
// inode number of the folder. The kernel makes a new inode for the folder of
// a process that took the pid of one that ended, so an unchanged inode is the
// same process; a changed one may also be (the kernel can drop an unused
// folder from its caches and make it anew).
struct Listed {
    qint32 pid = 0;
    quint64 inode = 0;
};

// The process folders of /proc now, in listing order (by pid): one read of
// the folder, no file of any process opened.
std::vector<Listed> listProcesses();

// Lists /proc's process folders as listProcesses() does, again and again:
// the folder stays open and the buffers are kept from one listing to the
// next, so a listing costs the kernel's reading of the folder and little
// more. A copy starts afresh (it shares nothing). Used by one thread at a
// time.
class Lister {
public:
    Lister() = default;
    Lister(const Lister&) { }
    Lister& operator=(const Lister& other);
    Lister(Lister&& other) noexcept;
    Lister& operator=(Lister&& other) noexcept;
    ~Lister();

    // The process folders now, by pid; valid until the next call. Empty when
    // /proc cannot be read.
    const std::vector<Listed>& list();

private:
    void close();

    int m_fd = -1;
    std::vector<char> m_buffer;
    std::vector<Listed> m_listed;
};

// The scan items of `pids`, in the given order; gone processes left out.
std::vector<ScanItem> scanPids(const std::vector<qint32>& pids);

// Whether a /proc entry name is a pid (all digits).
bool isPidName(const char* name);

// The pids listed in /proc now, in directory order.
std::vector<qint32> listPids();

} // namespace pomarel::ProcFs
