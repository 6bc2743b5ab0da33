#pragma once

#include <QString>
#include <QtGlobal>
#include <QStringList>

namespace pomarel::test {

// The outcome of running a test again on a private session bus.
struct PrivateBusRun {
    enum Result { Passed, Failed, Unavailable };
    Result result = Failed;
    QString output; // the inner run's output, or why it could not run
};

// Exit status by which a wrapper says it could not set up what the test needs.
inline constexpr int kPrivateBusUnavailable = 77;

// Runs the current test again as `dbus-run-session -- <wrapper...> <this
// program> --gtest_filter=<this test>` with `marker` set in its environment
// and the caller's session bus address (and `unset`) removed, so the inner run
// has a bus of its own that ends with it.
PrivateBusRun runCurrentTestOnPrivateBus(
    const char* marker, const QStringList& wrapper = {}, const QStringList& unset = {}, int timeoutMs = 60000);

} // namespace pomarel::test

// First line of a test that needs a session bus of its own: in the test
// program it runs the test again on a private bus (with `marker` set) and
// reports that run's result; in that run it goes on.
#define POMAREL_RUN_ON_PRIVATE_BUS(marker)                                                                             \
    do {                                                                                                               \
        if (!qEnvironmentVariableIsSet(marker)) {                                                                      \
            const ::pomarel::test::PrivateBusRun pomarelBusRun = ::pomarel::test::runCurrentTestOnPrivateBus(marker);  \
            if (pomarelBusRun.result == ::pomarel::test::PrivateBusRun::Unavailable)                                   \
                GTEST_SKIP() << pomarelBusRun.output.toStdString();                                                    \
            EXPECT_EQ(pomarelBusRun.result, ::pomarel::test::PrivateBusRun::Passed)                                    \
                << pomarelBusRun.output.toStdString();                                                                 \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
