/*
 * Checks that a packed device number splits back into its major and minor and yields a terminal
 * name, or none for zero and unregistered numbers.
 */
#include "Platform/TerminalDevice.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {
// The kernel's tty_nr encoding of a device number.
constexpr quint32 encode(quint32 major, quint32 minor)
{
    // The minor's bits above its low byte go above the major: (136, 300) gives 0x2c | 0x8800 |
    // 0x100000 = 0x10882c.
    return (minor & 0xff) | (major << 8) | ((minor & 0xfff00) << 12);
}
} // namespace

TEST(TerminalDevice, NamesPseudoTerminalsAndConsoles)
{
    EXPECT_EQ(TerminalDevice::major(encode(136, 300)), 136u);
    EXPECT_EQ(TerminalDevice::minor(encode(136, 300)), 300u);
    EXPECT_EQ(TerminalDevice::name(encode(136, 3)), QStringLiteral("pts/3"));
    EXPECT_EQ(TerminalDevice::name(encode(136, 70000)), QStringLiteral("pts/70000"));
    EXPECT_FALSE(TerminalDevice::name(0));
    // A device number nothing is registered under.
    EXPECT_FALSE(TerminalDevice::name(encode(4095, 4095)));
    if (QFile::exists(QStringLiteral("/sys/dev/char/4:2"))) {
        EXPECT_EQ(TerminalDevice::name(encode(4, 2)), QStringLiteral("tty2"));
    }
}
