#include "Platform/SocketOwners.h"

#include "Platform/FolderEntries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace pomarel {

namespace {

// The inode of a descriptor's link text "socket:[12345]"; 0 for anything else.
quint64 socketInode(const char* link, std::size_t size)
{
    static constexpr char prefix[] = "socket:[";
    constexpr std::size_t prefixSize = sizeof prefix - 1;
    if (size < prefixSize + 2 || std::memcmp(link, prefix, prefixSize) != 0 || link[size - 1] != ']')
        return 0;
    quint64 inode = 0;
    for (std::size_t at = prefixSize; at < size - 1; ++at) {
        if (link[at] < '0' || link[at] > '9')
            return 0;
        inode = inode * 10 + quint64(link[at] - '0');
    }
    return inode;
}

} // namespace

bool SocketOwners::beginPass()
{
    ++m_pass;
    // A process's "not held" answers last as long as they are asked for.
    m_notHeld.intersect(m_notHeldAsked);
    m_notHeldAsked.clear();
    // Listing the machine costs more than all the rest of a pass: it is done
    // at the first pass, now and again to forget the processes that ended,
    // and when a socket needs an owner. In between, a process started by a
    // holder is found in its holder's list of children.
    if (m_listedInPass == 0 || m_pass - m_listedInPass >= listEvery)
        return listProcesses();
    followHolders();
    return true;
}

bool SocketOwners::listProcesses()
{
    m_listedInPass = m_pass;
    const std::vector<ProcFs::Listed>& listed = m_lister.list();
    if (listed.empty())
        return false;
    for (const ProcFs::Listed& entry : listed) {
        auto it = m_processes.find(entry.pid);
        if (it != m_processes.end() && it->folderInode == entry.inode) {
            it->listedInPass = m_pass;
            continue;
        }
        // New to us, or its folder is not the one seen before: the start time
        // tells whether it is the same process.
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(entry.pid);
        if (!stat)
            continue;
        if (it != m_processes.end() && it->startTicks == stat->startTicks) {
            it->folderInode = entry.inode;
            it->listedInPass = m_pass;
            continue;
        }
        if (it != m_processes.end()) {
            forget(entry.pid, *it);
            m_processes.erase(it);
        }
        Process process;
        process.folderInode = entry.inode;
        process.startTicks = stat->startTicks;
        process.listedInPass = m_pass;
        // Those listed at the first pass were there before: none counts as
        // having appeared lately.
        process.firstPass = m_pass == 1 ? 0 : m_pass;
        // Most processes that start hold no listening socket (a compiler, a
        // shell): their descriptors are read when a socket needs an owner.
        // One started by a holder may have inherited its sockets (a server's
        // worker): read at once, as the socket is not new.
        if (holdsAskedSocket(stat->ppid))
            read(entry.pid, process);
        m_processes.insert(entry.pid, std::move(process));
    }
    for (auto it = m_processes.begin(); it != m_processes.end();) {
        if (it->listedInPass == m_pass) {
            ++it;
            continue;
        }
        forget(it.key(), *it);
        it = m_processes.erase(it);
    }
    return true;
}

void SocketOwners::followHolders()
{
    std::vector<qint32> parents;
    for (auto it = m_processes.cbegin(); it != m_processes.cend(); ++it) {
        if (holdsAskedSocket(it.key()))
            parents.push_back(it.key());
    }
    while (!parents.empty()) {
        const qint32 parent = parents.back();
        parents.pop_back();
        for (const qint32 pid : childrenOf(parent)) {
            // A known pid is taken for the process known by it; the next
            // listing tells a new process that took the pid of one that ended.
            if (m_processes.contains(pid))
                continue;
            const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
            if (!stat || stat->ppid != parent)
                continue;
            Process process;
            process.startTicks = stat->startTicks;
            process.listedInPass = m_pass;
            process.firstPass = m_pass;
            read(pid, process);
            m_processes.insert(pid, std::move(process));
            if (holdsAskedSocket(pid))
                parents.push_back(pid);
        }
    }
}

std::vector<qint32> SocketOwners::childrenOf(qint32 pid)
{
    // Each thread of the process lists the children it started.
    std::vector<qint32> children;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return children;
    if (m_buffer.empty())
        m_buffer.resize(32 * 1024);
    std::vector<qint32> threads;
    forEachFolderEntry(tasks, m_buffer, [&](const dirent64& entry) {
        if (ProcFs::isPidName(entry.d_name))
            threads.push_back(qint32(std::atoi(entry.d_name)));
    });
    ::close(tasks);
    for (const qint32 thread : threads) {
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(pid), int(thread));
        const int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        char text[4096];
        const ssize_t size = ::read(file, text, sizeof text - 1);
        ::close(file);
        if (size <= 0)
            continue;
        text[size] = 0;
        for (char* at = text; *at;) {
            char* end = nullptr;
            const long child = std::strtol(at, &end, 10);
            if (end == at)
                break;
            if (child > 0)
                children.push_back(qint32(child));
            at = end;
        }
    }
    return children;
}

QHash<quint64, std::vector<SocketOwners::Holder>> SocketOwners::holders(const std::vector<quint64>& inodes)
{
    QHash<quint64, std::vector<Holder>> found;
    std::vector<quint64> missing;
    const QSet<quint64> previous = std::exchange(m_asked, {});
    QSet<quint64>& asked = m_asked;
    asked.reserve(qsizetype(inodes.size()));
    for (const quint64 inode : inodes) {
        if (inode == 0 || asked.contains(inode))
            continue;
        asked.insert(inode);
        std::vector<Holder> holders = knownHolders(inode);
        // Found without reading every process: a socket new to the listing
        // may also be held by the process its holder inherited it from.
        if (!holders.empty() && !previous.contains(inode))
            addHoldingAncestors(inode, holders);
        if (!holders.empty())
            found.insert(inode, std::move(holders));
        else if (!m_unowned.contains(inode))
            missing.push_back(inode);
    }
    // A socket nobody is known to hold: list the processes, read those not
    // read yet and again those that appeared in the last few passes (a new
    // server most often opens its socket a moment after it starts), then,
    // for what is still missing, every process not read in this pass, once;
    // what stays without a holder is remembered as such.
    constexpr quint64 youngPasses = 3;
    if (!missing.empty() && m_listedInPass != m_pass)
        listProcesses();
    for (const bool everyone : {false, true}) {
        if (missing.empty())
            break;
        for (auto it = m_processes.begin(); it != m_processes.end(); ++it) {
            const bool young = it->readInPass == 0 || (it->firstPass != 0 && it->firstPass + youngPasses >= m_pass);
            if (it->readInPass != m_pass && (everyone || young))
                read(it.key(), *it);
        }
        std::vector<quint64> still;
        for (const quint64 inode : missing) {
            std::vector<Holder> holders = knownHolders(inode);
            if (!holders.empty() && !everyone)
                addHoldingAncestors(inode, holders);
            if (!holders.empty())
                found.insert(inode, std::move(holders));
            else if (everyone)
                m_unowned.insert(inode);
            else
                still.push_back(inode);
        }
        missing = std::move(still);
    }
    m_unowned.intersect(asked);
    return found;
}

bool SocketOwners::holds(qint32 pid, quint64 inode)
{
    const QPair<qint32, quint64> pair {pid, inode};
    m_notHeldAsked.insert(pair);
    const auto it = m_processes.find(pid);
    if (it == m_processes.end() || inode == 0)
        return false;
    Process& process = *it;
    const auto has = [&] {
        return std::find_if(process.sockets.cbegin(), process.sockets.cend(),
            [inode](const Socket& socket) { return socket.inode == inode; });
    };
    if (const auto socket = has(); socket != process.sockets.cend()) {
        if (process.readInPass == m_pass || stillHolds(Holder {pid, socket->fd}, inode))
            return true;
    } else if (process.readInPass == m_pass || m_notHeld.contains(pair)) {
        m_notHeld.insert(pair);
        return false;
    }
    if (process.readInPass != m_pass) {
        read(pid, process);
        if (has() != process.sockets.cend())
            return true;
    }
    m_notHeld.insert(pair);
    return false;
}

std::vector<SocketOwners::Holder> SocketOwners::knownHolders(quint64 inode)
{
    std::vector<Holder> holders;
    const auto indexed = m_byInode.constFind(inode);
    if (indexed == m_byInode.cend())
        return holders;
    // Reading a process again changes the index: go through a copy.
    const std::vector<qint32> pids = *indexed;
    for (const qint32 pid : pids) {
        const auto it = m_processes.find(pid);
        if (it == m_processes.end())
            continue;
        Process& process = *it;
        const auto lowest = [&]() -> const Socket* {
            for (const Socket& socket : process.sockets) {
                if (socket.inode == inode)
                    return &socket;
            }
            return nullptr;
        };
        const Socket* socket = lowest();
        if (socket && process.readInPass != m_pass && !stillHolds(Holder {pid, socket->fd}, inode)) {
            read(pid, process);
            socket = lowest();
        }
        if (socket)
            holders.push_back(Holder {pid, socket->fd});
    }
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return holders;
}

void SocketOwners::addHoldingAncestors(quint64 inode, std::vector<Holder>& holders)
{
    const auto held = [&](qint32 pid) {
        return std::any_of(holders.cbegin(), holders.cend(), [pid](const Holder& holder) { return holder.pid == pid; });
    };
    const std::size_t found = holders.size();
    for (std::size_t i = 0; i < found; ++i) {
        for (qint32 pid = holders[i].pid;;) {
            const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
            if (!stat || stat->ppid <= 0 || held(stat->ppid))
                break;
            const auto parent = m_processes.find(stat->ppid);
            if (parent == m_processes.end())
                break;
            if (parent->readInPass != m_pass)
                read(parent.key(), *parent);
            const auto socket = std::find_if(parent->sockets.cbegin(), parent->sockets.cend(),
                [inode](const Socket& socket) { return socket.inode == inode; });
            if (socket == parent->sockets.cend())
                break;
            holders.push_back(Holder {parent.key(), socket->fd});
            pid = parent.key();
        }
    }
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
}

void SocketOwners::read(qint32 pid, Process& process)
{
    ++m_descriptorReads;
    process.readInPass = m_pass;
    std::vector<Socket> sockets;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/fd", int(pid));
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        if (m_buffer.empty())
            m_buffer.resize(32 * 1024);
        forEachFolderEntry(folder, m_buffer, [&](const dirent64& entry) {
            const char* name = entry.d_name;
            if (*name < '0' || *name > '9')
                return;
            char link[64];
            const ssize_t size = ::readlinkat(folder, name, link, sizeof link);
            if (size <= 0 || std::size_t(size) >= sizeof link)
                return;
            if (const quint64 inode = socketInode(link, std::size_t(size)))
                sockets.push_back(Socket {std::atoi(name), inode});
        });
        ::close(folder);
    }
    std::sort(sockets.begin(), sockets.end(), [](const Socket& a, const Socket& b) { return a.fd < b.fd; });
    forget(pid, process);
    for (const Socket& socket : sockets) {
        std::vector<qint32>& pids = m_byInode[socket.inode];
        if (std::find(pids.cbegin(), pids.cend(), pid) == pids.cend())
            pids.push_back(pid);
    }
    process.sockets = std::move(sockets);
}

bool SocketOwners::holdsAskedSocket(qint32 pid) const
{
    const auto it = m_processes.constFind(pid);
    if (it == m_processes.cend())
        return false;
    return std::any_of(it->sockets.cbegin(), it->sockets.cend(),
        [this](const Socket& socket) { return m_asked.contains(socket.inode); });
}

void SocketOwners::forget(qint32 pid, const Process& process)
{
    for (const Socket& socket : process.sockets) {
        const auto it = m_byInode.find(socket.inode);
        if (it == m_byInode.end())
            continue;
        std::erase(*it, pid);
        if (it->empty())
            m_byInode.erase(it);
    }
}

bool SocketOwners::stillHolds(const Holder& holder, quint64 inode)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", int(holder.pid), holder.fd);
    char link[64];
    const ssize_t size = ::readlink(path, link, sizeof link);
    return size > 0 && std::size_t(size) < sizeof link && socketInode(link, std::size_t(size)) == inode;
}

} // namespace pomarel
