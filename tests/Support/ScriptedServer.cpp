/*
 * Starts a Python script and takes the port from its first output line; m_port stays empty when
 * any step on the way fails.
 */
#include "Support/ScriptedServer.h"

#include "Support/TestPaths.h"

#include <QDeadlineTimer>
#include <chrono>

namespace pomarel::test {

using namespace std::chrono_literals;

ScriptedServer::ScriptedServer(const QString& script, const QStringList& arguments)
{
    m_process.start(QStringLiteral("/usr/bin/python3"),
        QStringList {sourceDir() + QStringLiteral("/tests/Support/") + script} + arguments);
    if (!m_process.waitForStarted(10'000))
        return;
    QDeadlineTimer deadline(15s);
    // Output may arrive in pieces, so the wait repeats until a whole line is there, the script
    // ends or the time is up.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!m_process.canReadLine())
        return;
    bool ok = false;
    const uint port = QString::fromLatin1(m_process.readLine()).trimmed().toUInt(&ok);
    // The range is checked before the cast to quint16, which would turn 65537 into 1.
    if (ok && port > 0 && port < 65536)
        m_port = quint16(port);
}

ScriptedServer::~ScriptedServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

QString ScriptedServer::errors()
{
    return QString::fromUtf8(m_process.readAllStandardError());
}

} // namespace pomarel::test
