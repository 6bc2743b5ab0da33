#pragma once

#include <QtGlobal>
#include <optional>

namespace pomarel::test {

class TempHome;

// The running copy of Pomarel in a test's private home, found by the
// instance lock it holds there (it may run in a session of its own, out of
// the test's reach otherwise).
namespace PomarelInstance {

// Its pid, when one runs.
std::optional<qint32> running(const TempHome& home);

// Ends the copy `pid` as the session's end would (SIGTERM, after a SIGCONT in
// case it was stopped), and kills it when it does not end within 20 s.
void end(qint32 pid);

} // namespace PomarelInstance
} // namespace pomarel::test
