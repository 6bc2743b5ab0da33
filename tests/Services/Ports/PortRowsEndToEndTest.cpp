// A real dev server, seen the whole way: lsof finds it, /proc and the git
// files describe it, it becomes a dev row, and the probe reads its page.

#include "Platform/ToolPaths.h"
#include "Services/Ports/PortProbe.h"
#include "Support/PortsGit.h"
#include "Support/PortsPipeline.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

ProbeResult await(QFuture<ProbeResult> future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    return future.isFinished() ? future.result() : ProbeResult();
}

// A refresh of the rows. lsof has the monitor's tight time-out, which a busy
// machine can overrun: a refresh that ran out of time is run again, for up
// to a minute; any other error is the answer.
std::variant<QList<PortRow>, PortScannerError> refresh(test::PortsPipeline& pipeline)
{
    const QDeadlineTimer deadline(60000);
    for (;;) {
        auto result = pipeline.refresh();
        const auto* error = std::get_if<PortScannerError>(&result);
        if (!error || error->kind != PortScannerError::Kind::timedOut || deadline.hasExpired())
            return result;
    }
}

} // namespace

TEST(PortRowsEndToEnd, PythonDevServerInAGitRepository)
{
    if (!QFileInfo(python).isExecutable() || !ToolPaths::find(Tool::Lsof))
        GTEST_SKIP() << "needs /usr/bin/python3 and lsof";
    QTemporaryDir dir;
    const QString repo = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/shop-front");
    test::initRepository(repo);
    test::runGit(
        repo, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("feature/x")});
    const QString site = repo + QStringLiteral("/site");
    QDir().mkpath(site);
    QFile index(site + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("<!doctype html><html><head><title>\n  Shop &amp; Front\n</title></head><body>hi</body></html>");
    index.close();

    QProcess server;
    server.setWorkingDirectory(site);
    server.start(python,
        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
            QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(server.waitForStarted());
    QString banner;
    const QRegularExpression portPattern(QStringLiteral("port (\\d+)"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            banner += QString::fromUtf8(server.readAllStandardOutput());
            return portPattern.match(banner).hasMatch();
        },
        10000))
        << banner.toStdString();
    const qint64 port = portPattern.match(banner).captured(1).toLongLong();
    const qint32 pid = qint32(server.processId());

    test::PortsPipeline pipeline;
    const auto refreshed = refresh(pipeline);
    ASSERT_TRUE(std::holds_alternative<QList<PortRow>>(refreshed))
        << std::get<PortScannerError>(refreshed).description().toStdString();
    std::optional<PortRow> row;
    for (const PortRow& candidate : std::get<QList<PortRow>>(refreshed)) {
        if (candidate.pid == pid)
            row = candidate;
    }
    ASSERT_TRUE(row) << "the server's row";
    EXPECT_EQ(row->ports, QList<qint64> {port});
    EXPECT_EQ(row->group, ProcessGroup::dev) << "Debian's python3 in /usr/bin runs a dev server";
    EXPECT_TRUE(row->isKillable);
    EXPECT_EQ(row->gitBranch, QStringLiteral("feature/x"));
    EXPECT_EQ(row->project, QStringLiteral("shop-front"));
    EXPECT_EQ(row->projectRoot, repo);
    EXPECT_EQ(row->projectSubpath, QStringLiteral("site"));
    EXPECT_EQ(row->cwd, site);
    EXPECT_EQ(row->commandLine, QStringLiteral("python3 -u -m http.server 0 --bind 127.0.0.1"));
    EXPECT_TRUE(row->memoryBytes);
    EXPECT_TRUE(row->startSec);
    EXPECT_FALSE(row->cpuPercent) << "one sample gives no percentage yet";

    const auto again = refresh(pipeline);
    ASSERT_TRUE(std::holds_alternative<QList<PortRow>>(again))
        << std::get<PortScannerError>(again).description().toStdString();
    for (const PortRow& candidate : std::get<QList<PortRow>>(again)) {
        if (candidate.pid == pid) {
            EXPECT_TRUE(candidate.cpuPercent) << "the second sample gives one";
        }
    }

    // The probe reads the page; two probes at once are one request. (A busy
    // machine gets more time to answer than the tight time-out of the panel.)
    // Another Pomarel on this machine may probe the server too, as it should:
    // only the requests logged from here on are counted, which narrows the
    // window for a stranger's request to the probes' own.
    QTest::qWait(50);
    server.readAllStandardError();
    PortProbe::Environment unhurried;
    unhurried.timeout = std::chrono::seconds(15);
    PortProbe probe(unhurried);
    const auto first = probe.probe(port);
    const auto second = probe.probe(port);
    const ProbeResult expected {200, QStringLiteral("Shop & Front"), std::nullopt};
    EXPECT_EQ(await(first), expected);
    EXPECT_EQ(await(second), expected);
    EXPECT_EQ(expected.summary(), QStringLiteral("200 \u00B7 Shop & Front"));
    // The server logs each request before it answers, so every request the
    // probes made is in its log by now; reading it may take a busy machine a
    // while. A little longer catches a second line on its way.
    const QString getLine = QStringLiteral("\"GET / HTTP/1.1\" 200");
    QString log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += QString::fromUtf8(server.readAllStandardError());
            return log.contains(getLine);
        },
        20000));
    QTest::qWait(200);
    log += QString::fromUtf8(server.readAllStandardError());
    EXPECT_EQ(log.count(getLine), 1) << log.toStdString();

    server.kill();
    server.waitForFinished();
}
