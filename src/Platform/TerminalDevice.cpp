/*
 * Turns a kernel tty number into a device name: pseudo-terminals are named by arithmetic alone,
 * other devices by the DEVNAME line of their sysfs uevent file.
 */
#include "Platform/TerminalDevice.h"

#include "Platform/ForeignFile.h"

namespace pomarel::TerminalDevice {

namespace {
// Pseudo-terminal slaves: /dev/pts/<minor>.
constexpr quint32 ptySlaveMajor = 136;
} // namespace

std::optional<QString> name(quint32 ttyNr)
{
    if (ttyNr == 0)
        return std::nullopt;
    // For example 34819 is 0x8803: major 0x88 = 136 and minor 3, which gives "pts/3" without
    // reading a file.
    const quint32 devMajor = major(ttyNr);
    const quint32 devMinor = minor(ttyNr);
    if (devMajor == ptySlaveMajor)
        return QStringLiteral("pts/%1").arg(devMinor);

    // Other character devices are named by the kernel in sysfs.
    const QString uevent = QStringLiteral("/sys/dev/char/%1:%2/uevent").arg(devMajor).arg(devMinor);
    const std::optional<QByteArray> contents = ForeignFile::readRegularFile(uevent, 4096);
    if (!contents)
        return std::nullopt;
    for (const QByteArray& line : contents->split('\n')) {
        if (line.startsWith("DEVNAME=")) {
            const QString device = QString::fromUtf8(line.mid(8));
            // The name gets "/dev/" put in front of it, so a ".." could lead out of that
            // directory.
            if (device.isEmpty() || device.contains(QLatin1String("..")))
                return std::nullopt;
            return device;
        }
    }
    return std::nullopt;
}

} // namespace pomarel::TerminalDevice
