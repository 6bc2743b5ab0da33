#include "Support/KeyringSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace pomarel::test {

namespace {

constexpr char kMarker[] = "POMAREL_TEST_KEYRING_SESSION";
constexpr int kUnavailableStatus = 77;

// Starts gnome-keyring in the foreground (so its pid is known and it can be
// stopped), unlocks a "login" collection with a throw-away password so stores
// never prompt, starts its secrets component, runs the given command and
// stops the daemon again.
constexpr char kScript[] = R"sh(
daemon=/usr/bin/gnome-keyring-daemon
printf pomarel-test | "$daemon" --foreground --login >/dev/null 2>&1 &
pid=$!
i=0
while [ ! -S "$XDG_RUNTIME_DIR/keyring/control" ]; do
  i=$((i + 1))
  if [ "$i" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "gnome-keyring-daemon did not start"; exit 77
  fi
  sleep 0.05
done
if ! "$daemon" --start --components=secrets >/dev/null 2>&1; then
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "gnome-keyring-daemon did not start its secrets component"; exit 77
fi
"$@"
status=$?
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
exit "$status"
)sh";

} // namespace

bool insideKeyringSession()
{
    return qEnvironmentVariableIsSet(kMarker);
}

KeyringRun runCurrentTestInKeyringSession()
{
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
        if (!QFileInfo(QString::fromLatin1(tool)).isExecutable())
            return {KeyringRun::Unavailable, QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))};
    }
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return {KeyringRun::Unavailable, QStringLiteral("no private XDG_RUNTIME_DIR (use TempHome)")};

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kMarker), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(kScript),
            QStringLiteral("sh"), QCoreApplication::applicationFilePath(), filter});
    if (!process.waitForStarted())
        return {KeyringRun::Unavailable, QStringLiteral("dbus-run-session did not start")};
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {KeyringRun::Failed, QStringLiteral("the keyring session did not finish within 120 s")};
    }
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == kUnavailableStatus)
        return {KeyringRun::Unavailable, output.trimmed()};
    const bool passed = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && !output.contains(QStringLiteral("[  SKIPPED ]"));
    return {passed ? KeyringRun::Passed : KeyringRun::Failed, output};
}

} // namespace pomarel::test
