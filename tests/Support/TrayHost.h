#pragma once

#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

namespace pomarel::test {

// A tray host (trayer, an XEmbed tray) of `height` pixels on this process's
// display, at the top right; it ends with the object.
class TrayHost {
public:
    explicit TrayHost(int height)
    {
        m_process.start(QStringLiteral("/usr/bin/trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QString::number(height), QStringLiteral("--tint"), QStringLiteral("0x1e1e22"),
                QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"),
                QStringLiteral("0")});
    }
    ~TrayHost()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Deadlines here are for a machine many times slower than a laptop (a
    // sanitized build among others' builds); a quick one waits no longer.
    bool isUp()
    {
        return m_process.waitForStarted(60000) && QTest::qWaitFor(QSystemTrayIcon::isSystemTrayAvailable, 60000);
    }

private:
    QProcess m_process;
};

} // namespace pomarel::test
