/*
 * Runs an install script through the shell and turns its outcome into either a program path or a
 * reason. The script's trimmed standard output is taken as the path, so it must print nothing else
 * there; its error output becomes the reason.
 */
#include "Support/NpmTool.h"

#include "Support/TestPaths.h"

#include <QProcess>

namespace pomarel::test::NpmTool {

using namespace std::chrono_literals;

Installed install(const QString& script, const QString& folder, const QString& version,
    std::chrono::milliseconds timeout)
{
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({sourceDir() + QStringLiteral("/tests/Support/") + script,
        binaryDir() + QLatin1Char('/') + folder, version});
    process.start();
    if (!process.waitForStarted(10'000))
        return {{}, QStringLiteral("/bin/sh could not be started")};
    if (!process.waitForFinished(int(timeout.count()))) {
        // Killed and then waited for, so that the process is gone before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(5'000);
        return {{}, QStringLiteral("the install took longer than %1 s").arg(timeout.count() / 1000)};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // A clean exit with no output counts as a failure too, since there is no path to return.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || out.isEmpty())
        return {{}, QString::fromUtf8(process.readAllStandardError()).trimmed()};
    return {out, {}};
}

ForTest installForTest(const QString& script, const QString& folder, const QString& version, const QString& name)
{
    const Installed installed = install(script, folder, version, 55s);
    if (!installed.program.isEmpty())
        return {installed.program, {}};
    // An empty program marks the failure, so callers test that and not the reason.
    return {{},
        QStringLiteral("%1 %2 could not be installed with npm (is the npm registry in reach?): %3")
            .arg(name, version, installed.problem)
            .toStdString()};
}

} // namespace pomarel::test::NpmTool
