/*
 * Reruns the current test on a private D-Bus session with its own gnome-keyring. The outer process
 * checks what the session needs and hands a shell script to runCurrentTestOnPrivateBus(); the
 * script wraps the daemon's life around the command it is given. The inner process recognises the
 * session by one environment variable and finds the daemon's pid in another.
 */
#include "Support/KeyringSession.h"

#include <QFileInfo>
#include <QProcess>

namespace pomarel::test {

namespace {

constexpr char kMarker[] = "POMAREL_TEST_KEYRING_SESSION";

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
POMAREL_TEST_KEYRING_PID=$pid "$@"
status=$?
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
exit "$status"
)sh";

} // namespace

bool insideKeyringSession()
{
    return qEnvironmentVariableIsSet(kMarker);
}

std::optional<qint64> keyringDaemonPid()
{
    bool ok = false;
    // An unset variable reads as an empty string, which fails the conversion and gives no pid.
    const qint64 pid = qEnvironmentVariable("POMAREL_TEST_KEYRING_PID").toLongLong(&ok);
    return ok && pid > 0 ? std::optional(pid) : std::nullopt;
}

KeyringRun runCurrentTestInKeyringSession()
{
    const QString daemon = QStringLiteral("/usr/bin/gnome-keyring-daemon");
    if (!QFileInfo(daemon).isExecutable())
        return {KeyringRun::Unavailable, QStringLiteral("%1 is not installed").arg(daemon)};
    // The script polls for the daemon's control socket under this directory, 200 times at 0.05 s
    // or about 10 s, before it exits with 77.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return {KeyringRun::Unavailable, QStringLiteral("no private XDG_RUNTIME_DIR (use TempHome)")};

    // The shell takes the word after the script as $0, so the last "sh" keeps the command that
    // follows whole in "$@".
    return runCurrentTestOnPrivateBus(kMarker,
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(kScript), QStringLiteral("sh")},
        {QStringLiteral("GNOME_KEYRING_CONTROL")}, 120000);
}

SecretToolResult secretTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/secret-tool"), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        // The exit code stays -1 here, for a tool that could not start as well as for one that ran
        // too long.
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

} // namespace pomarel::test
