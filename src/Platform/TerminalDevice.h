#pragma once

#include <QString>
#include <optional>

namespace pomarel::TerminalDevice {

// The device name, without "/dev/", of a controlling terminal given as the
// kernel reports it in /proc/<pid>/stat (tty_nr): "pts/3" for a
// pseudo-terminal, "tty2" for a virtual console. Nothing for 0 or a device
// the system does not name.
std::optional<QString> name(quint32 ttyNr);

// Splits a tty_nr into its major and minor device numbers.
constexpr quint32 major(quint32 ttyNr)
{
    return (ttyNr >> 8) & 0xfff;
}
constexpr quint32 minor(quint32 ttyNr)
{
    return (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
}

} // namespace pomarel::TerminalDevice
