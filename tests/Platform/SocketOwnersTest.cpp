#include "Platform/SocketOwners.h"

#include "Platform/SocketDiag.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using pomarel::test::SpawnedGroup;

namespace {

using Holders = std::vector<SocketOwners::Holder>;

// A listening IPv4 socket on 127.0.0.1 that children inherit; closed at the
// end of the test.
struct Listener {
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        struct stat info { };
        if (::fstat(fd, &info) == 0)
            inode = info.st_ino;
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    quint16 port = 0;
    quint64 inode = 0;
};

// The kernel's listening sockets on `port`.
std::vector<SocketDiag::TcpSocket> listenersOn(quint16 port)
{
    std::vector<SocketDiag::TcpSocket> found;
    const SocketDiag::Listing listing = SocketDiag::tcpSockets(1u << TCP_LISTEN);
    if (const auto* sockets = std::get_if<std::vector<SocketDiag::TcpSocket>>(&listing)) {
        for (const SocketDiag::TcpSocket& socket : *sockets) {
            if (socket.localPort == port)
                found.push_back(socket);
        }
    }
    return found;
}

qsizetype processCount()
{
    return qsizetype(ProcFs::listPids().size());
}

// Whether `pid` shows `listener`'s socket at its descriptor (a child has
// inherited it once it runs).
bool showsSocket(qint64 pid, const Listener& listener)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(listener.fd))
        .endsWith(QStringLiteral("socket:[%1]").arg(listener.inode));
}

} // namespace

// A socket shared with a child (inherited at its start) has both as holders;
// once found, a later pass reads only the processes new to it; a holder that
// ends is dropped; a socket nobody holds is looked for once.
TEST(SocketOwnersTest, FindsEveryHolderOnceAndRemembersThem)
{
    // This process is known before it makes the socket (a first look for a
    // socket nobody holds reads every process); the child that inherits it
    // is new.
    SocketOwners owners;
    const quint64 nowhere = std::numeric_limits<quint64>::max();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_EQ(owners.descriptorReads(), 0u) << "nothing is read before a socket needs its owner";
    EXPECT_TRUE(owners.holders({nowhere}).value(nowhere).empty());
    const quint64 readsAtFirst = owners.descriptorReads();
    EXPECT_GT(readsAtFirst, 0u);

    Listener listener;
    ASSERT_NE(listener.inode, 0u);
    const qint32 self = qint32(::getpid());
    SpawnedGroup child({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(test::eventually([&] { return showsSocket(child.pid(), listener); }));

    ASSERT_TRUE(owners.beginPass());
    const Holders both {{self, listener.fd}, {qint32(child.pid()), listener.fd}};
    EXPECT_EQ(owners.holders({listener.inode}).value(listener.inode), both)
        << "the parent it was inherited from holds it too";
    EXPECT_LT(owners.descriptorReads() - readsAtFirst, quint64(processCount() / 2));

    // Nothing new to look for: no walk of the machine's descriptors.
    const quint64 readsBefore = owners.descriptorReads();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_EQ(owners.holders({listener.inode}).value(listener.inode), both);
    EXPECT_LT(owners.descriptorReads() - readsBefore, quint64(processCount() / 2));

    child.kill();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_EQ(owners.holders({listener.inode}).value(listener.inode), (Holders {{self, listener.fd}}));

    // An inode no process holds: looked for everywhere once, then remembered
    // as without a holder.
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({listener.inode, nowhere}).value(nowhere).empty());
    const quint64 readsAfterWalk = owners.descriptorReads();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({listener.inode, nowhere}).value(nowhere).empty());
    EXPECT_LT(owners.descriptorReads() - readsAfterWalk, quint64(processCount() / 2));
}

// The process that listened ends between the kernel's listing and the look
// for its owner: its socket has none.
TEST(SocketOwnersTest, AListenerThatEndsBetweenTheTwoReadsHasNoHolder)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "needs python3";
    quint16 port = 0;
    {
        Listener probe;
        port = probe.port;
    }
    ASSERT_NE(port, 0);
    SpawnedGroup server({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import socket, sys, time\n"
                       "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                       "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); time.sleep(600)"),
        QString::number(port)});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(test::eventually([&] { return !listenersOn(port).empty(); }));
    const quint64 inode = listenersOn(port).front().inode;

    // Known from an earlier pass, then gone by the next.
    SocketOwners owners;
    ASSERT_TRUE(owners.beginPass());
    const Holders found = owners.holders({inode}).value(inode);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().pid, qint32(server.pid()));
    server.kill();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({inode}).value(inode).empty()) << "a holder that ended is no holder";

    // Never known: listed by the kernel, ended before the look for its owner.
    SpawnedGroup second({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import socket, sys, time\n"
                       "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                       "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); time.sleep(600)"),
        QString::number(port)});
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(test::eventually([&] { return !listenersOn(port).empty(); }));
    const quint64 secondInode = listenersOn(port).front().inode;
    second.kill();
    SocketOwners fresh;
    ASSERT_TRUE(fresh.beginPass());
    EXPECT_TRUE(fresh.holders({secondInode}).value(secondInode).empty());
}

// An accepted connection is held by the listener's process; asking a process
// that does not hold it reads that process once per pass at most.
TEST(SocketOwnersTest, HoldsTellsWhichProcessHasAConnection)
{
    Listener listener;
    ASSERT_NE(listener.inode, 0u);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    struct stat info { };
    ASSERT_EQ(::fstat(accepted, &info), 0);
    SpawnedGroup other({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    ASSERT_TRUE(other.started());

    SocketOwners owners;
    ASSERT_TRUE(owners.beginPass());
    const qint32 self = qint32(::getpid());
    EXPECT_TRUE(owners.holds(self, info.st_ino));
    EXPECT_FALSE(owners.holds(qint32(other.pid()), info.st_ino));
    ASSERT_TRUE(owners.beginPass());
    const quint64 reads = owners.descriptorReads();
    EXPECT_TRUE(owners.holds(self, info.st_ino));
    EXPECT_FALSE(owners.holds(qint32(other.pid()), info.st_ino));
    EXPECT_EQ(owners.descriptorReads(), reads) << "both answers were known";

    // Closed: the holder no longer shows it.
    ::close(accepted);
    ASSERT_TRUE(owners.beginPass());
    EXPECT_FALSE(owners.holds(self, info.st_ino));
    ::close(client);
}

// A server that opens its socket after its process was first read is found
// among the processes that appeared lately, without reading every process.
TEST(SocketOwnersTest, ASocketOpenedAfterItsProcessWasReadIsFoundAmongTheYoung)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "needs python3";
    // Every process is read by a look for sockets nobody holds.
    SocketOwners owners;
    const quint64 nowhere = std::numeric_limits<quint64>::max();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({nowhere}).value(nowhere).empty());
    QTemporaryDir folder;
    const QString go = folder.filePath(QStringLiteral("go"));
    SpawnedGroup server({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
        QStringLiteral("import os, socket, sys, time\n"
                       "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
                       "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                       "open(sys.argv[1] + '.port', 'w').write(str(s.getsockname()[1])); time.sleep(600)"),
        go});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(test::eventually([&] { return ProcFs::readStat(server.pid()).value_or(ProcFs::Stat {}).comm == "python3"; }));
    ASSERT_TRUE(owners.beginPass());
    // Reads the new process, which has no socket yet.
    EXPECT_TRUE(owners.holders({nowhere - 1}).value(nowhere - 1).empty());

    QFile(go).open(QIODevice::WriteOnly);
    quint16 port = 0;
    ASSERT_TRUE(test::eventually([&] {
        QFile file(go + QStringLiteral(".port"));
        port = file.open(QIODevice::ReadOnly) ? quint16(file.readAll().toUInt()) : 0;
        return port != 0 && !listenersOn(port).empty();
    }));
    const quint64 inode = listenersOn(port).front().inode;
    ASSERT_TRUE(owners.beginPass());
    const quint64 reads = owners.descriptorReads();
    const Holders found = owners.holders({inode}).value(inode);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().pid, qint32(server.pid()));
    EXPECT_LT(owners.descriptorReads() - reads, quint64(processCount() / 2));
}

// A process that starts is not read while every socket asked for has a known
// holder (or none at all), except the child of a holder, which may have
// inherited its socket (a server's new worker): found without a new look.
TEST(SocketOwnersTest, ReadsOnlyTheNewChildrenOfAHolder)
{
    SocketOwners owners;
    const quint64 nowhere = std::numeric_limits<quint64>::max();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({nowhere}).value(nowhere).empty());
    SpawnedGroup stranger({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    ASSERT_TRUE(stranger.started());
    ASSERT_TRUE(test::eventually([&] { return ProcFs::readStat(stranger.pid()).has_value(); }));
    const quint64 reads = owners.descriptorReads();
    ASSERT_TRUE(owners.beginPass());
    EXPECT_TRUE(owners.holders({nowhere}).value(nowhere).empty());
    EXPECT_EQ(owners.descriptorReads(), reads);

    Listener listener;
    ASSERT_NE(listener.inode, 0u);
    const qint32 self = qint32(::getpid());
    ASSERT_TRUE(owners.beginPass());
    ASSERT_EQ(owners.holders({listener.inode}).value(listener.inode), (Holders {{self, listener.fd}}));
    SpawnedGroup worker({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    ASSERT_TRUE(worker.started());
    ASSERT_TRUE(test::eventually([&] { return showsSocket(worker.pid(), listener); }));
    ASSERT_TRUE(owners.beginPass());
    EXPECT_EQ(owners.holders({listener.inode}).value(listener.inode),
        (Holders {{self, listener.fd}, {qint32(worker.pid()), listener.fd}}));
}
