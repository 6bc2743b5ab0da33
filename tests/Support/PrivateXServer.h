#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace pomarel::test {

// A private X server (Xvfb) for one test, on a display number it picks itself
// among the free ones; stopped when the object goes.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":<n>", or empty when the server did not start (see error()).
    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // Whether this process is the copy of a test program that runs one test
    // on a private X server (see runCurrentTest).
    static bool isChild();

    struct ChildResult {
        bool skipped = false; // no X server could be started here
        bool passed = false;
        QString output; // the child's output and, if skipped, the reason
    };
    // Starts a private X server and runs the current test again in a copy of
    // this test program with a GUI application on that display.
    static ChildResult runCurrentTest();

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
};

} // namespace pomarel::test

// First line of a test that needs a real X11 display: in the test program
// itself it runs the test's body in a copy of the program on a private X
// server and reports that copy's result; in the copy it goes on.
#define POMAREL_RUN_ON_PRIVATE_X_SERVER()                                                                              \
    do {                                                                                                               \
        if (!::pomarel::test::PrivateXServer::isChild()) {                                                             \
            const auto pomarelChild = ::pomarel::test::PrivateXServer::runCurrentTest();                               \
            if (pomarelChild.skipped)                                                                                  \
                GTEST_SKIP() << pomarelChild.output.toStdString();                                                     \
            EXPECT_TRUE(pomarelChild.passed) << pomarelChild.output.toStdString();                                     \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
