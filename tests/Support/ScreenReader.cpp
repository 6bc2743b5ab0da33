/*
 * Runs two child processes for accessibility tests: the bus launcher, and a Python script that
 * takes one command a line and answers each with one line of JSON. Each constructor does its whole
 * start-up and leaves a reason in m_error when a step fails, so callers look at that before going
 * on. The reader's questions all pass through ask(), which writes the command and turns the event
 * loop until a line comes back. The destructors let a child end by itself first and kill it after
 * ten seconds.
 */
#include "Support/ScreenReader.h"

#include "Support/TestPaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTest>

namespace pomarel::test {

namespace {
const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString kPython = QStringLiteral("/usr/bin/python3");
// Deadlines for a machine many times slower than a laptop; a quick one
// waits no longer.
constexpr int kWaitMs = 60000;
} // namespace

QString AccessibilityBus::missingTools()
{
    for (const QString& tool : {kLauncher, kPython, QStringLiteral("/usr/bin/xdotool")}) {
        if (!QFileInfo(tool).isExecutable())
            return tool + QStringLiteral(" is not installed");
    }
    // The Python package is no program to look for on disk, so a short run that only imports it
    // tells whether it is there: exit code 0 means yes.
    QProcess probe;
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
    if (!probe.waitForFinished(kWaitMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("python3-pyatspi is not installed");
    return {};
}

AccessibilityBus::AccessibilityBus()
{
    if (!m_runtime.isValid()) {
        m_error = QStringLiteral("no folder for the accessibility bus");
        return;
    }
    // The changes go into a copy handed to the launcher; this process keeps its own variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // It would mark a display it was started on as its own.
    environment.remove(QStringLiteral("DISPLAY"));
    m_launcher.setProcessEnvironment(environment);
    // With both streams merged, the readAll() in the failure message below picks up what the
    // launcher wrote on either one.
    m_launcher.setProcessChannelMode(QProcess::MergedChannels);
    m_launcher.start(kLauncher, {QStringLiteral("--launch-immediately")});
    if (!m_launcher.waitForStarted(kWaitMs)) {
        m_error = QStringLiteral("at-spi-bus-launcher did not start: ") + m_launcher.errorString();
        return;
    }
    // The launcher answers with the bus's address once the bus is up; the
    // registry on it starts when first asked.
    QString address;
    (void)QTest::qWaitFor(
        [&] {
            const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
            const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
            address = reply.isValid() ? reply.value() : QString();
            // A launcher that has ended also stops the wait, so a failed start need not use up
            // kWaitMs. The address is then still empty, which is what the check below goes by.
            return !address.isEmpty() || m_launcher.state() == QProcess::NotRunning;
        },
        kWaitMs);
    if (address.isEmpty()) {
        m_error = QStringLiteral("the accessibility bus did not come up: ")
            + QString::fromLocal8Bit(m_launcher.readAll());
        return;
    }
    const QString name = QStringLiteral("pomarel-test-a11y");
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    const QDBusMessage registered = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/registry"), QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("GetRegisteredEvents"));
    // This first call is what makes the registry start, hence the long deadline.
    const QDBusMessage answer = bus.call(registered, QDBus::Block, kWaitMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        m_error = QStringLiteral("the accessibility registry does not answer: ") + answer.errorMessage();
    // connectToBus returns the existing connection for a name already in use, so the name is given
    // up here; a later object would otherwise get this bus instead of its own.
    QDBusConnection::disconnectFromBus(name);
}

AccessibilityBus::~AccessibilityBus()
{
    if (m_launcher.state() == QProcess::NotRunning)
        return;
    m_launcher.terminate();
    if (!m_launcher.waitForFinished(10000)) {
        m_launcher.kill();
        m_launcher.waitForFinished(10000);
    }
}

ScreenReader::ScreenReader()
{
    // Standard error is kept apart so that diagnostics cannot get between the JSON lines on
    // standard output.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(kPython, {sourceDir() + QStringLiteral("/tests/Support/screen_reader.py")});
    if (!m_process.waitForStarted(kWaitMs)) {
        m_error = QStringLiteral("the screen reader did not start: ") + m_process.errorString();
        return;
    }
    // The process id tells the script which program to look for. An error object from ask() has no
    // "ok" and so ends in the same branch as a refusal.
    const QJsonValue found = ask("app " + QByteArray::number(QCoreApplication::applicationPid()));
    if (!found.toObject().value(QStringLiteral("ok")).toBool())
        m_error = QStringLiteral("the screen reader did not find this program: ")
            + QString::fromUtf8(QJsonDocument(found.toObject()).toJson(QJsonDocument::Compact))
            + QString::fromLocal8Bit(m_process.readAllStandardError());
}

ScreenReader::~ScreenReader()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QJsonArray ScreenReader::windows()
{
    // An error object is not an array, so a failed question gives an empty list here.
    return ask("windows").toArray();
}

QJsonObject ScreenReader::pressTab()
{
    return ask("tab").toObject();
}

QJsonObject ScreenReader::press(const QString& keys)
{
    return ask("key " + keys.toLatin1()).toObject();
}

void ScreenReader::send(const QString& keys)
{
    // The answer is read and dropped: left in the pipe, it would be taken for the answer to the
    // next question.
    ask("send " + keys.toLatin1());
}

QJsonValue ScreenReader::ask(const QByteArray& command)
{
    if (m_process.state() != QProcess::Running)
        return QJsonObject {{QStringLiteral("error"), QStringLiteral("the screen reader is not running")}};
    m_process.write(command + '\n');
    // The reader asks this program as it goes: its event loop turns meanwhile.
    if (!QTest::qWaitFor([&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }, kWaitMs)
        || !m_process.canReadLine())
        return QJsonObject {{QStringLiteral("error"),
            QStringLiteral("no answer to \"%1\": %2")
                .arg(QString::fromLatin1(command), QString::fromLocal8Bit(m_process.readAllStandardError()))}};
    const QByteArray line = m_process.readLine();
    QJsonParseError error;
    const QJsonDocument answer = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonObject {{QStringLiteral("error"), QStringLiteral("not JSON: ") + QString::fromUtf8(line)}};
    // A window list comes as an array and the other answers as objects; the callers convert to the
    // kind they expect.
    return answer.isArray() ? QJsonValue(answer.array()) : QJsonValue(answer.object());
}

} // namespace pomarel::test
