#pragma once

#include "Support/PrivateBus.h"
#include "Support/TempHome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace pomarel::test {

// Runs a test against a real Secret Service: the test program runs the
// current test again inside `dbus-run-session` with a private, unlocked
// gnome-keyring whose files live in the caller's temporary home, and stops
// the daemon afterwards.
using KeyringRun = PrivateBusRun;

// True inside the private session, where the test does its real work.
bool insideKeyringSession();
// Inside it, the keyring daemon's process (to stop and resume it).
std::optional<qint64> keyringDaemonPid();

// Runs the current test inside a private keyring session. Call it from the
// test body when insideKeyringSession() is false, with a TempHome alive.
KeyringRun runCurrentTestInKeyringSession();

struct SecretToolResult {
    int exitCode = -1;
    QByteArray output;
};
// Runs /usr/bin/secret-tool with `arguments` (30 s at most).
SecretToolResult secretTool(const QStringList& arguments);

// Runs the test body inside the private keyring session; outside it, runs the
// test there and returns (skipped when no private Secret Service can start).
#define RUN_IN_KEYRING_SESSION()                                                                                       \
    if (!::pomarel::test::insideKeyringSession()) {                                                                    \
        ::pomarel::test::TempHome home;                                                                                \
        const ::pomarel::test::KeyringRun run = ::pomarel::test::runCurrentTestInKeyringSession();                     \
        if (run.result == ::pomarel::test::KeyringRun::Unavailable)                                                    \
            GTEST_SKIP() << "No private Secret Service could start: " << run.output.toStdString();                     \
        EXPECT_EQ(run.result, ::pomarel::test::KeyringRun::Passed) << run.output.toStdString();                        \
        return;                                                                                                        \
    }

} // namespace pomarel::test
