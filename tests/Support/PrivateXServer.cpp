/*
 * Starts an Xvfb process, learns its display number from its standard output, and can run the
 * current test again in a child process that uses that display. The constructor does not throw on
 * failure: it leaves the display empty and fills the error, so callers check isRunning() first. An
 * environment variable marks the child, and isChild() reads it so that the test body runs there
 * and does not start another copy.
 */
#include "Support/PrivateXServer.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace pomarel::test {

namespace {
const QString kXvfb = QStringLiteral("/usr/bin/Xvfb");
const char* const kChildVariable = "POMAREL_TEST_DISPLAY_CHILD";
} // namespace

PrivateXServer::PrivateXServer()
{
    if (!QFileInfo(kXvfb).isExecutable()) {
        m_error = QStringLiteral("Xvfb is not installed at ") + kXvfb;
        return;
    }
    // -displayfd: the server takes the first free display number and writes
    // it on standard output once it accepts connections. -noreset: without
    // it the server starts over whenever its last client leaves, and a client
    // that connects just then (a tray host while a probe of the display ends)
    // is turned away.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(kXvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_process.errorString();
        return;
    }
    QByteArray out;
    // The number may arrive in pieces, so reading goes on until the newline. A wait returns false
    // after 10 s without output or when the server exits, which ends the loop.
    while (!out.contains('\n') && m_process.waitForReadyRead(10000))
        out += m_process.readAllStandardOutput();
    bool ok = false;
    // An output of "99\n" gives 99 and the display ":99"; empty output fails the conversion and is
    // reported below.
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display number: ")
            + QString::fromLocal8Bit(m_process.readAllStandardError());
        return;
    }
    // Set only once the number is known, since isRunning() goes by this string.
    m_display = QStringLiteral(":%1").arg(number);
}

PrivateXServer::~PrivateXServer()
{
    // Asks the server to end first and kills it only if it is still there after 5 s. A server that
    // never started is left alone.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool PrivateXServer::isChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

PrivateXServer::ChildResult PrivateXServer::runCurrentTest()
{
    ChildResult result;
    // A local object, so the server outlives the child below and stops on every return path.
    PrivateXServer server;
    if (!server.isRunning()) {
        result.skipped = true;
        result.output = QStringLiteral("no private X server: ") + server.error();
        return result;
    }
    // Null outside a running test, so this may only be called from a test body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    // Forces the X11 platform plugin; with the Wayland variable removed as well, the child has
    // only the private display to connect to.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The link is resolved here, in this process, to the path of the test program, so the child is
    // the same binary.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), {filter});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        result.output = QStringLiteral("the test's copy on the private X server did not finish\n");
    }
    // Appended, so that the timeout message above stays in front of what the child printed.
    result.output += QString::fromLocal8Bit(child.readAll());
    // A child killed after the timeout ends with CrashExit and so never counts as passed.
    result.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (child.exitStatus() == QProcess::CrashExit)
        result.output += QStringLiteral("\nthe test's copy on the private X server crashed\n");
    return result;
}

} // namespace pomarel::test
