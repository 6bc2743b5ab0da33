#pragma once

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace pomarel {

// One TCP port a process listens on, as lsof reports it.
struct ListeningSocket {
    qint32 pid = 0;
    // Command name; empty when lsof printed none.
    QString command;
    // Owner's user id; absent when lsof printed none or it was not a number.
    std::optional<quint32> uid;
    // Local host part exactly as lsof prints it: "*", a dotted IPv4 address or
    // a bracketed IPv6 address.
    QString address;
    qint64 port = 0;

    bool operator==(const ListeningSocket&) const = default;
};

inline size_t qHash(const ListeningSocket& socket, size_t seed = 0)
{
    return qHashMulti(
        seed, socket.pid, socket.command, socket.uid.has_value(), socket.uid.value_or(0), socket.address, socket.port);
}

} // namespace pomarel
