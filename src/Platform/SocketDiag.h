#pragma once

#include <QtGlobal>
#include <array>
#include <variant>
#include <vector>

namespace pomarel::SocketDiag {

// One TCP socket of this network namespace as the kernel lists it.
struct TcpSocket {
    // AF_INET or AF_INET6.
    int family = 0;
    // The kernel's TCP state (TCP_LISTEN, TCP_ESTABLISHED, ...).
    int state = 0;
    // The local address in network order: 4 bytes for IPv4, 16 for IPv6.
    std::array<quint8, 16> localAddress {};
    quint16 localPort = 0;
    // The socket's owner (the user that created it).
    quint32 uid = 0;
    // The socket's inode, as /proc/<pid>/fd shows it ("socket:[inode]");
    // 0 for a connection no process has accepted yet.
    quint64 inode = 0;
};

// The kernel's answer, or the error number it refused the request with (no
// socket diagnostics in the kernel, netlink not permitted, ...).
using Listing = std::variant<std::vector<TcpSocket>, int>;

// The TCP sockets of IPv4 and IPv6 in the states of `stateMask` (bit n for
// state n: 1 << TCP_LISTEN, ...), read from the kernel's socket diagnostics
// (netlink NETLINK_SOCK_DIAG). One request per address family; a few
// microseconds per socket, no process table walked.
Listing tcpSockets(quint32 stateMask);

} // namespace pomarel::SocketDiag
