#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pomarel::test {

// A D-Bus daemon of the test's own, on a socket in a temporary folder;
// stopped when the object goes.
struct BusDaemon {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

    bool start()
    {
        address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
        daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--address=") + address, QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000))
            return false;
        return daemon.waitForReadyRead(5000);
    }
    ~BusDaemon()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }
};

} // namespace pomarel::test
