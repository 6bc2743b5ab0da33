#pragma once

#include "Platform/ProcFs.h"

#include <QHash>
#include <QSet>
#include <QtGlobal>
#include <vector>

namespace pomarel {

// Which processes hold a socket, found from /proc/<pid>/fd ("socket:[inode]")
// and remembered: the descriptors of a process are read when a socket nobody
// is known to hold needs an owner (those not read yet and those that
// appeared in the last few passes first, as a new listener's process most
// often did, then all), when a known holder no longer shows the socket where
// it was, and when it starts as the child of a process that holds one of the
// sockets asked for (it may have inherited it; found in the holder's
// /proc/<pid>/task/<tid>/children). The machine's processes are listed only
// when a socket needs an owner and every `listEvery` passes. What a process
// was found to hold is kept until it ends (a process is its pid and start
// time). A socket first seen in a process that appeared since is also
// looked for in that process's ancestors, which it may have been inherited
// from. Processes whose descriptors this user may not read (another user's)
// hold nothing here, as for any reader of /proc.
//
// Use: beginPass(), then any number of holders() and holds(), once per
// listing of the kernel's sockets. One thread at a time.
class SocketOwners {
public:
    struct Holder {
        qint32 pid = 0;
        int fd = -1;
        bool operator==(const Holder&) const = default;
    };

    // Reads the descriptors of the processes started since the last pass as
    // children of a holder of a socket asked for. Every few passes it lists
    // the processes first and forgets those that ended. False when /proc
    // cannot be listed (nothing can then be found).
    bool beginPass();

    // Every process that holds one of `inodes` (a process once per socket,
    // at its lowest descriptor), in the order of their pids. A socket no
    // known process holds is looked for in every process this user can read,
    // once: one that none holds stays without holders until it leaves
    // `inodes` (give every socket of interest in each call).
    QHash<quint64, std::vector<Holder>> holders(const std::vector<quint64>& inodes);

    // Whether `pid` holds `inode`; its descriptors are read again (at most
    // once per pass) when the socket is new to it.
    bool holds(qint32 pid, quint64 inode);

    // Passes between two listings of the machine's processes.
    static constexpr quint64 listEvery = 15;

    // How many times a process's descriptors were read, all passes together.
    quint64 descriptorReads() const { return m_descriptorReads; }

private:
    struct Socket {
        int fd = -1;
        quint64 inode = 0;
    };
    struct Process {
        quint64 folderInode = 0;
        quint64 startTicks = 0;
        quint64 listedInPass = 0;
        quint64 firstPass = 0;
        quint64 readInPass = 0; // 0: never read
        // The process's sockets at its last read, by descriptor.
        std::vector<Socket> sockets;
    };

    // Lists the machine's processes: forgets those that ended, takes in
    // those that started (reading the descriptors of a holder's children).
    bool listProcesses();
    // Reads the children the holders of the sockets asked for started since
    // the last pass, and theirs.
    void followHolders();
    std::vector<qint32> childrenOf(qint32 pid);
    // Reads the socket descriptors of `pid` again.
    void read(qint32 pid, Process& process);
    void forget(qint32 pid, const Process& process);
    // Whether `pid` held one of the sockets last asked for at its last read.
    bool holdsAskedSocket(qint32 pid) const;
    // The holders of `inode` among the processes read so far, each checked
    // (or read again) unless read in this pass.
    std::vector<Holder> knownHolders(quint64 inode);
    // Adds to `holders` of a socket new to the listing the ancestors of each
    // that hold it too (it was inherited from them), reading them if needed.
    void addHoldingAncestors(quint64 inode, std::vector<Holder>& holders);
    // Whether `holder` still shows `inode` at its descriptor.
    static bool stillHolds(const Holder& holder, quint64 inode);

    ProcFs::Lister m_lister;
    QHash<qint32, Process> m_processes;
    // Which processes held each socket at their last read.
    QHash<quint64, std::vector<qint32>> m_byInode;
    // The sockets asked for in the last call of holders().
    QSet<quint64> m_asked;
    // Sockets looked for everywhere and found nowhere.
    QSet<quint64> m_unowned;
    // (pid, inode) pairs a read of pid did not find.
    QSet<QPair<qint32, quint64>> m_notHeld;
    QSet<QPair<qint32, quint64>> m_notHeldAsked;
    std::vector<char> m_buffer;
    quint64 m_pass = 0;
    quint64 m_listedInPass = 0;
    quint64 m_descriptorReads = 0;
};

} // namespace pomarel
