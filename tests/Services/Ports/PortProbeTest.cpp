/*
 * Probes local ports that small test servers answer, and checks what is read from a page, how
 * failures are worded and when a port is asked again. probe() returns a future, and await() keeps
 * the event loop running until it is finished. The time-out and the clock are handed over in an
 * Environment when the probe is built, so tests can shorten the one and move the other. Title
 * extraction and the summary text are checked without a server.
 */
#include "Services/Ports/PortProbe.h"

#include "Support/PortsHttpServer.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::PortsHttpServer;

namespace {

// Asking for the result at once would block this thread and every event waiting on it. After ten
// seconds the failure is recorded and an empty result returned, so a stuck probe cannot hang the
// test.
ProbeResult await(QFuture<ProbeResult> future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10000));
    return future.isFinished() ? future.result() : ProbeResult();
}

// Leaves the error empty, because any HTTP status, 404 included, counts as an answer.
ProbeResult answer(std::optional<qint64> status, std::optional<QString> title = std::nullopt)
{
    return ProbeResult {status, std::move(title), std::nullopt};
}

} // namespace

TEST(PortProbe, TitleExtraction)
{
    const QString hundred(100, QLatin1Char('x'));
    // Runs of white space become one space, and a title of blanks counts as none. Entities are
    // decoded once, so "&amp;amp;" ends as "&amp;", while "&nbsp;" is left alone. A title of 100
    // letters is cut to 80, and "<titlebar>" is accepted as an opening too.
    const QList<std::pair<QString, std::optional<QString>>> cases {
        {QStringLiteral("<html><head><title>Dashboard</title></head>"), QStringLiteral("Dashboard")},
        {QStringLiteral("<TITLE lang=\"en\">\n    My\n\t  App \n</Title>"), QStringLiteral("My App")},
        {QStringLiteral("<title>Tom &amp;amp; Jerry &lt;3 &quot;x&quot; &#39;y&#39; &nbsp;</title>"),
            QStringLiteral("Tom &amp; Jerry <3 \"x\" 'y' &nbsp;")},
        {QStringLiteral("<title>") + hundred + QStringLiteral("</title>"), QString(80, QLatin1Char('x'))},
        {QStringLiteral("<title>   </title>"), std::nullopt},
        {QStringLiteral("<title>no end"), std::nullopt},
        {QStringLiteral("<title"), std::nullopt},
        {QStringLiteral("<p>no title here</p>"), std::nullopt},
        {QStringLiteral("<titlebar>odd</title>"), QStringLiteral("odd")},
        {QStringLiteral("<title>first</title><title>second</title>"), QStringLiteral("first")},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(PortProbe::title(html), expected) << html.toStdString();

    // Many unterminated openings: a backtracking pattern would be quadratic
    // here; the scan stays linear.
    const QString hostile = QStringLiteral("<title>").repeated(20000);
    EXPECT_EQ(PortProbe::title(hostile), std::nullopt);
}

TEST(PortProbe, ReadsStatusAndTitleWithoutFollowingRedirects)
{
    PortsHttpServer redirect(PortsHttpServer::response(
        "302 Found", "<title>Moved\n here</title>", "Location: http://127.0.0.1:9/login\r\n"));
    PortsHttpServer notFound(PortsHttpServer::response("404 Not Found", "nope"));
    // The 70000 spaces push the title past the first 65536 bytes, so the status is reported
    // without it.
    PortsHttpServer late(PortsHttpServer::response("200 OK", QByteArray(70000, ' ') + "<title>Late</title>"));
    PortsHttpServer notHttp("SSH-2.0-OpenSSH_9.2\r\n");
    PortProbe probe;
    // The redirect is itself the answer, with its own status and title. Following it would have
    // led to port 9 instead.
    EXPECT_EQ(await(probe.probe(redirect.port())), answer(302, QStringLiteral("Moved here")));
    EXPECT_EQ(redirect.requests(), 1);
    EXPECT_EQ(await(probe.probe(notFound.port())), answer(404));
    EXPECT_EQ(await(probe.probe(late.port())), answer(200)) << "the title lies past the first 64 KiB";
    const ProbeResult garbage = await(probe.probe(notHttp.port()));
    EXPECT_EQ(garbage.error, QStringLiteral("not HTTP"));
    EXPECT_EQ(garbage.summary(), QStringLiteral("error: not HTTP"));
}

TEST(PortProbe, FailuresBecomeErrors)
{
    // Port 0 lets the system choose a free port. The server closes at the end of the block, which
    // leaves a port number where nobody is listening.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        closedPort = server.serverPort();
    }
    PortsHttpServer silent({}, true);
    PortProbe::Environment environment;
    // Far below the ten seconds of await(), so the time-out of the probe is what ends the wait.
    environment.timeout = std::chrono::milliseconds(300);
    PortProbe probe(environment);
    // A refused connection is worded like an answer that is not HTTP.
    EXPECT_EQ(await(probe.probe(closedPort)), (ProbeResult {std::nullopt, std::nullopt, QStringLiteral("not HTTP")}));
    EXPECT_EQ(await(probe.probe(silent.port())), (ProbeResult {std::nullopt, std::nullopt, QStringLiteral("timeout")}));
    // Ports end at 65535, so 70000 cannot form a usable URL.
    EXPECT_EQ(await(probe.probe(70000)).error, QStringLiteral("URL"));
}

TEST(PortProbe, SharesFetchesAndCachesAnswersForThirtySeconds)
{
    PortsHttpServer server(PortsHttpServer::response("200 OK", "<title>Home</title>"));
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    PortProbe::Environment environment;
    // The lambda refers to the local variable, so moving it forward ages the cache without any
    // waiting.
    environment.now = [&] { return now; };
    PortProbe probe(environment);

    // Both probes start before the test waits for either, so the second joins the request of the
    // first.
    auto first = probe.probe(server.port());
    auto second = probe.probe(server.port());
    EXPECT_EQ(await(first), answer(200, QStringLiteral("Home")));
    EXPECT_EQ(await(second), answer(200, QStringLiteral("Home")));
    EXPECT_EQ(server.requests(), 1) << "two probes at once, one request";

    now = now.addSecs(29);
    EXPECT_EQ(await(probe.probe(server.port())), answer(200, QStringLiteral("Home")));
    EXPECT_EQ(server.requests(), 1) << "answered from the cache";
    // Together with the 29 seconds above this makes exactly 30, which is already too old; an
    // answer is reused only while it is younger.
    now = now.addSecs(1);
    EXPECT_EQ(await(probe.probe(server.port())), answer(200, QStringLiteral("Home")));
    EXPECT_EQ(server.requests(), 2) << "30 s later the port is asked again";
}

TEST(ProbeResult, Summary)
{
    // Status and title are joined by a middle dot, and an error is shown with its prefix instead.
    EXPECT_EQ(answer(200).summary(), QStringLiteral("200"));
    EXPECT_EQ(answer(200, QStringLiteral("Home")).summary(), QStringLiteral("200 \u00B7 Home"));
    EXPECT_EQ(answer(std::nullopt).summary(), QString());
    EXPECT_EQ((ProbeResult {std::nullopt, std::nullopt, QStringLiteral("timeout")}).summary(),
        QStringLiteral("error: timeout"));
}
