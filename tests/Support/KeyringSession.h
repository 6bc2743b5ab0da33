#pragma once

#include "Support/PrivateBus.h"

#include <QString>

namespace pomarel::test {

// Runs a test against a real Secret Service: the test program runs the
// current test again inside `dbus-run-session` with a private, unlocked
// gnome-keyring whose files live in the caller's temporary home, and stops
// the daemon afterwards.
using KeyringRun = PrivateBusRun;

// True inside the private session, where the test does its real work.
bool insideKeyringSession();

// Runs the current test inside a private keyring session. Call it from the
// test body when insideKeyringSession() is false, with a TempHome alive.
KeyringRun runCurrentTestInKeyringSession();

} // namespace pomarel::test
