/*
 * Drives a Python script that plays the phone, with one JSON object a line in each direction. The
 * other operations build a request and pass it to command(), which blocks for the answer without
 * turning the event loop. Bytes travel as base64 text, and a reply that lacks the expected field
 * decodes to an empty array in scan() and seal().
 */
#include "Support/TestPhone.h"

#include "Support/TestPaths.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

namespace pomarel::test {

TestPhone::TestPhone()
{
    // The script's error output goes straight to the test's own, apart from the answers.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), {sourceDir() + QStringLiteral("/tests/Support/test_phone.py")});
    m_process.waitForStarted(30000);
}

TestPhone::~TestPhone()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QJsonObject TestPhone::command(const QJsonObject& command)
{
    // Compact JSON holds no raw line break, so the newline marks the end of the request.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    const QDeadlineTimer deadline(30000);
    // A read may bring only part of a line; the loop goes on under one shared deadline of thirty
    // seconds.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running
            || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return {{QStringLiteral("error"), QStringLiteral("the test phone did not answer")}};
    }
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

QByteArray TestPhone::scan(const QString& qr, const std::optional<QString>& name)
{
    QJsonObject request {{QStringLiteral("op"), QStringLiteral("scan")}, {QStringLiteral("qr"), qr}};
    // Without a name the key is left out, which differs from sending an empty name.
    if (name)
        request.insert(QStringLiteral("name"), *name);
    return QByteArray::fromBase64(command(request).value(QStringLiteral("hello")).toString().toLatin1());
}

QJsonObject TestPhone::receive(const QByteArray& frame)
{
    return command({{QStringLiteral("op"), QStringLiteral("receive")},
                    {QStringLiteral("frame"), QString::fromLatin1(frame.toBase64())}});
}

QByteArray TestPhone::seal(const QString& text, std::optional<quint64> counter)
{
    QJsonObject request {{QStringLiteral("op"), QStringLiteral("seal")}, {QStringLiteral("text"), text}};
    // QJsonValue takes qint64 but has no constructor for quint64, hence the cast.
    if (counter)
        request.insert(QStringLiteral("counter"), qint64(*counter));
    return QByteArray::fromBase64(command(request).value(QStringLiteral("frame")).toString().toLatin1());
}

void TestPhone::adopt(const QByteArray& raw, const QString& pairID)
{
    command({{QStringLiteral("op"), QStringLiteral("adopt")}, {QStringLiteral("raw"), QString::fromLatin1(raw.toBase64())},
        {QStringLiteral("pairID"), pairID}});
}

} // namespace pomarel::test
