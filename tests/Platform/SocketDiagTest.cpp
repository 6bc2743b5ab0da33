/*
 * Opens a real loopback listener, asks the kernel for listening sockets and picks out the entry
 * with the same port. That entry must agree with what the process knows through its own
 * descriptor: inode, owner and address. The socket has to be listening, and its port and inode
 * read, before the listing is taken.
 */
#include "Platform/SocketDiag.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;

TEST(SocketDiagTest, ListsOurListenerWithItsInodeAndOwner)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so the kernel picks a free one, which getsockname() then reads
    // back.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    struct stat info { };
    ASSERT_EQ(::fstat(fd, &info), 0);

    // States are asked for as a bit mask: bit TCP_LISTEN alone.
    const SocketDiag::Listing listing = SocketDiag::tcpSockets(1u << TCP_LISTEN);
    ASSERT_TRUE(std::holds_alternative<std::vector<SocketDiag::TcpSocket>>(listing))
        << "the kernel refused: " << std::get<int>(listing);
    std::vector<SocketDiag::TcpSocket> ours;
    for (const SocketDiag::TcpSocket& socket : std::get<std::vector<SocketDiag::TcpSocket>>(listing)) {
        EXPECT_EQ(socket.state, TCP_LISTEN) << "only the states asked for come";
        if (socket.localPort == ntohs(address.sin_port))
            ours.push_back(socket);
    }
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours.front().family, AF_INET);
    EXPECT_EQ(ours.front().inode, info.st_ino);
    EXPECT_EQ(ours.front().uid, ::geteuid());
    EXPECT_EQ(ours.front().localAddress[0], 127);
    EXPECT_EQ(ours.front().localAddress[3], 1);
    ::close(fd);
}
