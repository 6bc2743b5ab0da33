/*
 * Starts the current test a second time in a child process under dbus-run-session and turns the
 * way it ended into Passed, Failed or Unavailable. The marker variable in the child's environment
 * is what lets the test tell the inner run from the outer one and keeps it from starting another.
 * The call blocks until the child ends or the timeout passes.
 */
#include "Support/PrivateBus.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace pomarel::test {

PrivateBusRun runCurrentTestOnPrivateBus(
    const char* marker, const QStringList& wrapper, const QStringList& unset, int timeoutMs)
{
    const QString daemon = QStringLiteral("/usr/bin/dbus-run-session");
    if (!QFileInfo(daemon).isExecutable())
        return {PrivateBusRun::Unavailable, QStringLiteral("%1 is not installed").arg(daemon)};

    // Null outside a running test, so this function may only be called from a test body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    // Without this the inner run would inherit the address of the caller's bus.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const QString& name : unset)
        environment.remove(name);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The "--" ends the options of dbus-run-session; what follows is the command, either the
    // wrapper with the test program as its arguments or the program itself.
    process.start(daemon,
        QStringList {QStringLiteral("--")} + wrapper + QStringList {QCoreApplication::applicationFilePath(), filter});
    if (!process.waitForStarted())
        return {PrivateBusRun::Unavailable, QStringLiteral("dbus-run-session did not start")};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Collects the killed child, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished();
        return {PrivateBusRun::Failed,
            QStringLiteral("the private bus run did not finish within %1 s").arg(timeoutMs / 1000)};
    }
    const QString output = QString::fromUtf8(process.readAll());
    // Tested before the pass check, because 77 would otherwise count as an ordinary failure.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == kPrivateBusUnavailable)
        return {PrivateBusRun::Unavailable, output.trimmed()};
    // GoogleTest exits with 0 when a test is skipped, so the output is searched as well: an inner
    // run that skipped has proved nothing and counts as failed.
    const bool passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && !output.contains(QStringLiteral("[  SKIPPED ]"));
    return {passed ? PrivateBusRun::Passed : PrivateBusRun::Failed, output};
}

} // namespace pomarel::test
