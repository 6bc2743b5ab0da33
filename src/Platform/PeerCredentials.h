#pragma once

#include <optional>
#include <sys/socket.h>

namespace pomarel {

// The process, user and group at the other end of a connected Unix socket,
// as they were when it connected; nothing when the kernel can't tell.
inline std::optional<ucred> peerCredentials(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials;
}

} // namespace pomarel
