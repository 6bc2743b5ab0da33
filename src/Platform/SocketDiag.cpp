/*
 * Asks the kernel over one netlink socket for its TCP sockets, first the IPv4 ones, then the IPv6
 * ones. tcpSockets() owns the socket, the receive buffer and the result vector, and lends them to
 * dump() for each family. dump() sends a request and reads datagrams until the end message
 * arrives, so the second request goes out only after the first answer is complete. A failure in
 * either family discards what was collected and yields the error number alone.
 */
#include "Platform/SocketDiag.h"

#include "Platform/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace pomarel::SocketDiag {

namespace {

// Sends one dump request for `family` and appends the answer to `out`;
// returns 0 or the error number.
int dump(int fd, quint8 family, quint32 stateMask, quint32 sequence, std::vector<TcpSocket>& out,
    std::vector<nlmsghdr>& buffer)
{
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request {};
    // Fields not set below stay zero from the initialiser, so no optional attributes are
    // requested.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = stateMask;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno;
    if (std::size_t(sent) != sizeof request)
        return EIO;

    for (;;) {
        iovec piece {buffer.data(), buffer.size() * sizeof(nlmsghdr)};
        sockaddr_nl sender {};
        // Rebuilt for each datagram, since recvmsg() overwrites the name length and the flags.
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        ssize_t got;
        do
            got = ::recvmsg(fd, &message, 0);
        while (got < 0 && errno == EINTR);
        // The receive timeout set in tcpSockets() ends up here as EAGAIN; it limits each wait, not
        // the whole dump.
        if (got < 0)
            return errno;
        // A truncated datagram has lost entries for good, so the listing fails rather than come
        // back incomplete.
        if (got == 0 || (message.msg_flags & MSG_TRUNC))
            return EIO;
        // Only the kernel's answer counts.
        if (sender.nl_pid != 0)
            continue;
        const auto* bytes = reinterpret_cast<const char*>(buffer.data());
        const std::size_t size = std::size_t(got);
        for (std::size_t at = 0, next = 0; at + sizeof(nlmsghdr) <= size; at = next) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(bytes + at);
            // The loop condition keeps `at` below `size`, so the subtraction cannot wrap.
            // Rejecting lengths shorter than a header also guarantees that `next` advances.
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - at)
                return EIO;
            // Messages start on 4-byte boundaries: a length of 18 moves on by 20. This may step
            // past `size`, which just ends the loop.
            next = at + NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_seq != sequence)
                continue;
            if (header->nlmsg_type == NLMSG_DONE) {
                // A dump that failed part way says so here.
                int status = 0;
                if (header->nlmsg_len >= NLMSG_LENGTH(sizeof status))
                    std::memcpy(&status, NLMSG_DATA(header), sizeof status);
                return status < 0 ? -status : 0;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return EIO;
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // Kernel errors are negative: -2 is returned as 2. A zero here would read as
                // success to the caller, hence EIO.
                return error->error < 0 ? -error->error : EIO;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (diag->idiag_family != AF_INET && diag->idiag_family != AF_INET6)
                continue;
            TcpSocket socket;
            socket.family = diag->idiag_family;
            socket.state = diag->idiag_state;
            // An IPv4 address fills the first 4 bytes and leaves the other 12 zero.
            std::memcpy(socket.localAddress.data(), diag->id.idiag_src, diag->idiag_family == AF_INET ? 4 : 16);
            socket.localPort = ntohs(diag->id.idiag_sport);
            socket.uid = diag->idiag_uid;
            socket.inode = diag->idiag_inode;
            out.push_back(socket);
        }
    }
}

} // namespace

Listing tcpSockets(quint32 stateMask)
{
    Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return errno;
    // The kernel answers at once; a wait this long means something is wrong,
    // and the caller takes its other road.
    const timeval patience {3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<TcpSocket> sockets;
    // The kernel hands a dump over in parts of at most a few pages each.
    std::vector<nlmsghdr> buffer(64 * 1024 / sizeof(nlmsghdr));
    quint32 sequence = 0;
    // IPv4 is asked with sequence 1 and IPv6 with 2, which lets dump() skip messages that belong
    // to another request.
    for (const quint8 family : {quint8(AF_INET), quint8(AF_INET6)}) {
        if (const int error = dump(fd.get(), family, stateMask, ++sequence, sockets, buffer))
            return error;
    }
    return sockets;
}

} // namespace pomarel::SocketDiag
