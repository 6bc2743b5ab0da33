#include "Platform/ProcFs.h"

#include "Platform/FolderEntries.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pomarel::ProcFs {

namespace {

// A stat file is a few hundred bytes: one read of this many takes it whole,
// and everything the parser uses (up to the start time, field 22) fits in it
// even with the longest command name and every number at its widest.
constexpr std::size_t statCapacity = 1024;

// Reads the stat file at `path` relative to `dirFd` with a single read (the
// kernel hands the whole file to one read that is large enough, so reading on
// to end-of-file would only cost another system call); returns the byte count
// or -1. With `owner`, also the file's owner, which is the process's as for
// its /proc folder: fstat of the open file walks no path.
ssize_t readStatAt(int dirFd, const char* path, char* buffer, uid_t* owner = nullptr)
{
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = ::read(fd, buffer, statCapacity);
    while (n < 0 && errno == EINTR);
    if (owner && n > 0) {
        struct stat st { };
        if (::fstat(fd, &st) == 0)
            *owner = st.st_uid;
        else
            n = -1;
    }
    ::close(fd);
    return n;
}

// Reads a whole file of any size; nothing when it cannot be opened or read.
std::optional<QByteArray> readWhole(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(chunk, n);
    }
    ::close(fd);
    return data;
}

std::optional<QString> readLink(const char* path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path, buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) >= sizeof buffer)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, n));
}

QByteArray pidPath(qint32 pid, const char* leaf)
{
    QByteArray path("/proc/");
    path += QByteArray::number(pid);
    if (leaf) {
        path += '/';
        path += leaf;
    }
    return path;
}

// Parses an unsigned decimal number at `p`, advancing it; false when none.
bool parseUnsigned(const char*& p, const char* end, quint64& out)
{
    if (p >= end || *p < '0' || *p > '9')
        return false;
    quint64 value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + quint64(*p - '0');
        ++p;
    }
    out = value;
    return true;
}

bool parseSigned(const char*& p, const char* end, qint64& out)
{
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    quint64 magnitude = 0;
    if (!parseUnsigned(p, end, magnitude))
        return false;
    out = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

} // namespace

bool isPidName(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

std::optional<Stat> parseStat(const char* data, std::size_t size)
{
    const char* begin = data;
    const char* end = data + size;
    const char* open = static_cast<const char*>(std::memchr(begin, '(', size));
    if (!open)
        return std::nullopt;
    const char* close = nullptr;
    for (const char* p = end; p > open + 1;) {
        --p;
        if (*p == ')') {
            close = p;
            break;
        }
    }
    if (!close)
        return std::nullopt;

    Stat stat;
    const char* p = begin;
    qint64 pid = 0;
    if (!parseSigned(p, open, pid))
        return std::nullopt;
    stat.pid = qint32(pid);
    stat.comm = QByteArray(open + 1, close - open - 1);

    // Fields after the command name, numbered as in proc(5): 3 is the state.
    p = close + 1;
    int field = 3;
    bool haveStart = false;
    quint64 image[3] {};
    while (p < end && field <= 28) {
        while (p < end && *p == ' ')
            ++p;
        if (p >= end || *p == '\n')
            break;
        if (field == 3) {
            stat.state = *p;
            while (p < end && *p != ' ')
                ++p;
        } else {
            qint64 value = 0;
            // The fields after the start time only add the image mark.
            if (!parseSigned(p, end, value)) {
                if (haveStart)
                    break;
                return std::nullopt;
            }
            switch (field) {
            case 4:
                stat.ppid = qint32(value);
                break;
            case 5:
                stat.pgid = qint32(value);
                break;
            case 6:
                stat.session = qint32(value);
                break;
            case 7:
                stat.ttyNr = qint32(value);
                break;
            case 8:
                stat.tpgid = qint32(value);
                break;
            case 14:
                stat.utimeTicks = quint64(value);
                break;
            case 15:
                stat.stimeTicks = quint64(value);
                break;
            case 22:
                stat.startTicks = quint64(value);
                haveStart = true;
                break;
            case 26: // startcode
            case 27: // endcode
            case 28: // startstack
                image[field - 26] = quint64(value);
                break;
            default:
                break;
            }
        }
        ++field;
    }
    if (!haveStart)
        return std::nullopt;
    // Where the program's code and stack lie: set anew by every exec (the
    // stack, and the code of a position-independent program, at random
    // places), fixed for the rest of the program's life.
    stat.imageMark = image[0] ^ (image[1] << 1) ^ (image[2] * 0x9E3779B97F4A7C15ULL);
    return stat;
}

std::optional<Stat> readStat(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    char buffer[statCapacity];
    const ssize_t n = readStatAt(AT_FDCWD, pidPath(pid, "stat").constData(), buffer);
    if (n <= 0)
        return std::nullopt;
    return parseStat(buffer, std::size_t(n));
}

std::optional<quint32> owner(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    struct stat st { };
    if (::stat(pidPath(pid, nullptr).constData(), &st) != 0)
        return std::nullopt;
    return quint32(st.st_uid);
}

std::optional<quint32> effectiveUid(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const auto status = readWhole(pidPath(pid, "status").constData());
    if (!status)
        return std::nullopt;
    const qsizetype at = status->indexOf("\nUid:");
    if (at < 0)
        return std::nullopt;
    const char* p = status->constData() + at + 5;
    const char* end = status->constData() + status->size();
    quint64 real = 0, effective = 0;
    while (p < end && (*p == '\t' || *p == ' '))
        ++p;
    if (!parseUnsigned(p, end, real))
        return std::nullopt;
    while (p < end && (*p == '\t' || *p == ' '))
        ++p;
    if (!parseUnsigned(p, end, effective))
        return std::nullopt;
    return quint32(effective);
}

std::optional<quint32> uid(qint32 pid)
{
    const auto ownerUid = owner(pid);
    return ownerUid ? uid(pid, *ownerUid) : std::nullopt;
}

std::optional<quint32> uid(qint32 pid, quint32 owner)
{
    if (owner == 0 && ::geteuid() != 0)
        return effectiveUid(pid);
    return owner;
}

quint64 bootTimeSec()
{
    static const quint64 value = [] {
        const auto data = readWhole("/proc/stat");
        if (!data)
            return quint64(0);
        const qsizetype at = data->indexOf("\nbtime ");
        if (at < 0)
            return quint64(0);
        const char* p = data->constData() + at + 7;
        quint64 seconds = 0;
        parseUnsigned(p, data->constData() + data->size(), seconds);
        return seconds;
    }();
    return value;
}

quint64 clockTicksPerSecond()
{
    static const quint64 value = [] {
        const long hz = ::sysconf(_SC_CLK_TCK);
        return hz > 0 ? quint64(hz) : quint64(100);
    }();
    return value;
}

quint64 startSecFromTicks(quint64 startTicks)
{
    return bootTimeSec() + startTicks / clockTicksPerSecond();
}

bool isRunning(qint32 pid, quint64 startSec)
{
    const std::optional<Stat> stat = pid > 0 ? readStat(pid) : std::nullopt;
    return stat && !stat->isZombie() && startSecFromTicks(stat->startTicks) == startSec;
}

QByteArray bootId()
{
    static const QByteArray value = [] {
        const auto data = readWhole("/proc/sys/kernel/random/boot_id");
        return data ? data->trimmed() : QByteArray();
    }();
    return value;
}

std::optional<QByteArray> readCmdline(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readWhole(pidPath(pid, "cmdline").constData());
}

std::optional<QByteArray> readEnviron(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readWhole(pidPath(pid, "environ").constData());
}

std::optional<QString> exePath(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readLink(pidPath(pid, "exe").constData());
}

std::optional<QString> cwd(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readLink(pidPath(pid, "cwd").constData());
}

std::vector<qint32> listPids()
{
    std::vector<qint32> pids;
    for (const Listed& each : listProcesses())
        pids.push_back(each.pid);
    return pids;
}

namespace {

// Appends the scan item of the stat file at `path` (relative to /proc's
// descriptor); false when the process is gone or its file unreadable.
bool scanOne(int procFd, const char* path, std::vector<ScanItem>& items)
{
    char buffer[statCapacity];
    uid_t owner = 0;
    const ssize_t n = readStatAt(procFd, path, buffer, &owner);
    if (n <= 0)
        return false;
    auto stat = parseStat(buffer, std::size_t(n));
    if (!stat)
        return false;
    items.push_back(ScanItem {std::move(*stat), quint32(owner)});
    return true;
}

} // namespace

std::vector<ScanItem> scan()
{
    std::vector<ScanItem> items;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return items;
    DIR* dir = ::fdopendir(::dup(procFd));
    if (!dir) {
        ::close(procFd);
        return items;
    }
    items.reserve(512);
    char path[64];
    while (const dirent* item = ::readdir(dir)) {
        if (!isPidName(item->d_name))
            continue;
        // The owner comes with the stat file: two system calls fewer per
        // process than the status file, which matters most for an ordinary
        // user among many root processes.
        const std::size_t nameLength = std::strlen(item->d_name);
        if (nameLength + 6 > sizeof path)
            continue;
        std::memcpy(path, item->d_name, nameLength);
        std::memcpy(path + nameLength, "/stat", 6);
        scanOne(procFd, path, items);
    }
    ::closedir(dir);
    ::close(procFd);
    return items;
}

std::vector<Listed> listProcesses()
{
    Lister lister;
    return lister.list();
}

Lister& Lister::operator=(const Lister& other)
{
    if (this != &other)
        close();
    return *this;
}

Lister::Lister(Lister&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_buffer(std::move(other.m_buffer))
    , m_listed(std::move(other.m_listed))
{
}

Lister& Lister::operator=(Lister&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        m_listed = std::move(other.m_listed);
    }
    return *this;
}

Lister::~Lister()
{
    close();
}

void Lister::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

const std::vector<Listed>& Lister::list()
{
    m_listed.clear();
    if (m_fd < 0)
        m_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Back to the first entry; the kernel lists the processes as they are
    // at this reading.
    if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        close();
        return m_listed;
    }
    // Room for a few thousand processes per call: a machine's listing takes
    // two or three calls.
    constexpr std::size_t bufferSize = 64 * 1024;
    if (m_buffer.size() < bufferSize)
        m_buffer.resize(bufferSize);
    forEachFolderEntry(m_fd, m_buffer, [this](const dirent64& entry) {
        // A pid as it stands: digits only, parsed in place.
        const char* name = entry.d_name;
        if (*name < '1' || *name > '9')
            return;
        qint64 pid = 0;
        for (; *name >= '0' && *name <= '9' && pid <= std::numeric_limits<qint32>::max(); ++name)
            pid = pid * 10 + (*name - '0');
        if (*name == '\0' && pid <= std::numeric_limits<qint32>::max())
            m_listed.push_back(Listed {qint32(pid), quint64(entry.d_ino)});
    });
    return m_listed;
}

std::vector<ScanItem> scanPids(const std::vector<qint32>& pids)
{
    std::vector<ScanItem> items;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return items;
    items.reserve(pids.size());
    char path[32];
    for (const qint32 pid : pids) {
        if (pid > 0 && std::snprintf(path, sizeof path, "%d/stat", pid) < int(sizeof path))
            scanOne(procFd, path, items);
    }
    ::close(procFd);
    return items;
}

std::optional<quint64> firstOtherThreadStartTicks(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const int taskFd = ::open(pidPath(pid, "task").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* tasks = taskFd < 0 ? nullptr : ::fdopendir(taskFd);
    if (!tasks) {
        if (taskFd >= 0)
            ::close(taskFd);
        return std::nullopt;
    }
    std::optional<quint64> earliest;
    char path[32];
    char buffer[statCapacity];
    while (const dirent* task = ::readdir(tasks)) {
        if (!isPidName(task->d_name) || std::strtol(task->d_name, nullptr, 10) == pid
            || std::snprintf(path, sizeof path, "%s/stat", task->d_name) >= int(sizeof path))
            continue;
        const ssize_t n = readStatAt(::dirfd(tasks), path, buffer);
        const std::optional<Stat> stat = n > 0 ? parseStat(buffer, std::size_t(n)) : std::nullopt;
        if (stat && (!earliest || stat->startTicks < *earliest))
            earliest = stat->startTicks;
    }
    ::closedir(tasks);
    return earliest;
}

std::vector<ScanItem> scanTrees(const std::vector<qint32>& roots)
{
    std::vector<ScanItem> items;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return items;
    std::vector<qint32> queue(roots.begin(), roots.end());
    std::vector<qint32> visited;
    char path[64];
    char buffer[statCapacity];
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const qint32 pid = queue[i];
        if (pid <= 0 || std::find(visited.cbegin(), visited.cend(), pid) != visited.cend())
            continue;
        visited.push_back(pid);
        std::snprintf(path, sizeof path, "%d/stat", pid);
        if (!scanOne(procFd, path, items))
            continue;
        // A child is listed in the children file of the thread that made it.
        std::snprintf(path, sizeof path, "%d/task", pid);
        const int taskFd = ::openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* tasks = taskFd < 0 ? nullptr : ::fdopendir(taskFd);
        if (!tasks) {
            if (taskFd >= 0)
                ::close(taskFd);
            continue;
        }
        while (const dirent* task = ::readdir(tasks)) {
            if (!isPidName(task->d_name) || std::strlen(task->d_name) > 20)
                continue;
            if (std::snprintf(path, sizeof path, "%s/children", task->d_name) >= int(sizeof path))
                continue;
            const int fd = ::openat(::dirfd(tasks), path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray children;
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                children.append(buffer, got);
            }
            ::close(fd);
            for (const QByteArray& child : children.split(' ')) {
                bool ok = false;
                const qint32 number = child.trimmed().toInt(&ok);
                if (ok && number > 0)
                    queue.push_back(number);
            }
        }
        ::closedir(tasks);
    }
    ::close(procFd);
    return items;
}

} // namespace pomarel::ProcFs
