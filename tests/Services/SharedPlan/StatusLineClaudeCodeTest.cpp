// The real Claude Code CLI, offline, with this computer's reporter installed
// into its status line: the status line it draws runs the reporter, which
// reports the session's cost to the (loopback) server.

#include "Services/SharedPlan/StatusLineInstaller.h"
#include "Services/SharedPlan/TranscriptCostReporter.h"

#include "Support/AccountServer.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;

TEST(StatusLineClaudeCodeTest, ClaudeCodesStatusLineReportsTheSession)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    const QString claudeDir = home.file(QStringLiteral(".claude"));
    const QString work = home.file(QStringLiteral("app"));
    ASSERT_TRUE(QDir().mkpath(work));
    // Signed in to a Claude account, as the installer wants.
    home.write(QStringLiteral(".claude.json"), R"({"oauthAccount":{"accountUuid":"uuid-1"}})");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("CLAUDE_CONFIG_DIR");

    test::AccountServer server;
    server.serveQuota("owner");
    const QByteArray token = server.addQuotaPerson(QStringLiteral("Ada"), true);
    auto install = std::async(std::launch::async, [&] {
        return StatusLineInstaller::install(QString::fromLatin1(token), QStringLiteral("http://") + server.host(),
            claudeDir, QStringLiteral(POMAREL_STATUSLINE_DIR), QStringLiteral("u-1"));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return install.wait_for(0s) == std::future_status::ready; }, 30000));
    const std::optional<StatusLineInstaller::Failure> failure = install.get();
    ASSERT_FALSE(failure) << failure->message.value_or(QString()).toStdString();

    test::ClaudeCodeModelServer model({});
    ASSERT_TRUE(model.port()) << "the model server did not start: " << model.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, model.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    // The status line stands where the prompt's shortcut hint would: the prompt
    // is ready once its box and the status line show.
    ASSERT_TRUE(test::ClaudeCodeAgent::waitFor(
        [&] { return claude.screen().contains(QStringLiteral("\u276f")) && claude.screen().contains(u'$'); }, 40s))
        << "claude did not show its prompt and status line:\n"
        << claude.screen().toStdString();
    claude.submit(QStringLiteral("Hello"));
    ASSERT_TRUE(test::ClaudeCodeAgent::waitFor([&] { return claude.screen().contains(QStringLiteral("Done.")); }, 20s))
        << claude.screen().toStdString();

    // The session as claude recorded it, and its report.
    const QString record = home.file(QStringLiteral(".claude/sessions/%1.json").arg(*claude.pid()));
    QString session;
    ASSERT_TRUE(test::ClaudeCodeAgent::waitFor([&] {
        QFile file(record);
        const std::optional<JSONValue> json
            = file.open(QIODevice::ReadOnly) ? JSONValue::parse(file.readAll()) : std::nullopt;
        session = json ? json->stringMember(u"sessionId").value_or(QString()) : QString();
        return !session.isEmpty();
    }, 10s));
    ASSERT_TRUE(test::ClaudeCodeAgent::waitFor([&] { return !server.quotaReports().isEmpty(); }, 30s))
        << "no report came; claude shows:\n"
        << claude.screen().toStdString();
    const test::AccountServer::QuotaReport report = server.quotaReports().first();
    EXPECT_EQ(report.token, token);
    EXPECT_EQ(report.session, TranscriptCostReporter::hash(session));
    EXPECT_GE(report.cost, 0.0);
}

} // namespace
} // namespace pomarel
