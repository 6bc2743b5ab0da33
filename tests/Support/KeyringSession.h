#pragma once

#include <QString>

namespace pomarel::test {

// Runs a test against a real Secret Service: the test program runs the
// current test again inside `dbus-run-session` with a private, unlocked
// gnome-keyring whose files live in the caller's temporary home, and stops
// the daemon afterwards.
struct KeyringRun {
    enum Result { Passed, Failed, Unavailable };
    Result result = Failed;
    QString output; // the inner run's output, or why no keyring could start
};

// True inside the private session, where the test does its real work.
bool insideKeyringSession();

// Runs the current test inside a private keyring session. Call it from the
// test body when insideKeyringSession() is false, with a TempHome alive.
KeyringRun runCurrentTestInKeyringSession();

} // namespace pomarel::test
