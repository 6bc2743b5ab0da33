// The real Claude Code CLI, offline against a scripted model server whose
// replies carry usage figures of their own: the transcripts it writes give
// the tracker exactly the tokens the server sent, per model and project.

#include "Services/Usage/UsageTracker.h"

#include "Shared/JsonCoding.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

struct Sent {
    QHash<QString, TokenUsage> byModel; // conversation replies only
    int replies = 0;
};

// What the server logged, for the requests that offered tools (the turns of
// the conversation; side requests without tools are not written to the
// transcript).
Sent sent(const QString& log)
{
    Sent result;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const std::optional<QJsonValue> value = JsonCoding::decode(line);
        if (!value || !value->isObject())
            continue;
        const QJsonObject entry = value->toObject();
        if (!entry.value("tools").toBool())
            continue;
        const QJsonObject usage = entry.value("usage").toObject();
        TokenUsage& counts = result.byModel[entry.value("model").toString()];
        counts.input += usage.value("input_tokens").toInteger();
        counts.output += usage.value("output_tokens").toInteger();
        counts.cacheWrite += usage.value("cache_creation_input_tokens").toInteger();
        counts.cacheRead += usage.value("cache_read_input_tokens").toInteger();
        ++result.replies;
    }
    return result;
}

TEST(UsageTrackerClaudeCodeTest, TrackedTokensAreWhatTheServerSent)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    // The project is the repository's top folder, whatever subfolder the agent runs in.
    home.write(QStringLiteral("shopfront/.git/HEAD"), "ref: refs/heads/main\n");
    const QString work = home.file(QStringLiteral("shopfront/web"));
    ASSERT_TRUE(QDir().mkpath(work));
    const QString log = home.file(QStringLiteral("usage-sent.jsonl"));

    test::ClaudeCodeModelServer server({}, log);
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();
    for (int turn = 1; turn <= 3; ++turn) {
        claude.submit(QStringLiteral("Hello %1").arg(turn));
        ASSERT_TRUE(waitFor([&] { return claude.screen().count(QStringLiteral("Done.")) >= turn; }, 20s))
            << "turn " << turn << " did not end; claude shows:\n"
            << claude.screen().toStdString();
    }

    UsageTracker tracker(home.file(QStringLiteral(".claude/projects")), home.file(QStringLiteral(".codex/sessions")));
    const Calendar calendar = Calendar::current();
    UsageSnapshot snapshot;
    Sent expected;
    // The transcript is written as the turns end; read until it holds them all.
    const bool settled = waitFor(
        [&] {
            expected = sent(log);
            snapshot = tracker.update(QDateTime::currentDateTimeUtc(), calendar);
            return expected.replies >= 3 && snapshot.byKey.size() == expected.byModel.size()
                && snapshot.claudeTotal.output > 0
                && std::all_of(expected.byModel.keyBegin(), expected.byModel.keyEnd(), [&](const QString& model) {
                       const TokenUsage got = snapshot.byKey.value(UsageKey {"shopfront", "claude", model});
                       const TokenUsage want = expected.byModel.value(model);
                       return got.input == want.input && got.output == want.output && got.cacheWrite == want.cacheWrite
                           && got.cacheRead == want.cacheRead;
                   });
        },
        20s);
    QStringList seen;
    for (auto it = snapshot.byKey.cbegin(); it != snapshot.byKey.cend(); ++it)
        seen << QStringLiteral("%1/%2/%3: in %4 out %5 cw %6 cr %7")
                    .arg(it.key().project, it.key().agent, it.key().model)
                    .arg(it->input)
                    .arg(it->output)
                    .arg(it->cacheWrite)
                    .arg(it->cacheRead);
    QStringList want;
    for (auto it = expected.byModel.cbegin(); it != expected.byModel.cend(); ++it)
        want << QStringLiteral("%1: in %2 out %3 cw %4 cr %5")
                    .arg(it.key())
                    .arg(it->input)
                    .arg(it->output)
                    .arg(it->cacheWrite)
                    .arg(it->cacheRead);
    EXPECT_TRUE(settled) << "tracked: " << seen.join("; ").toStdString() << "\nsent: " << want.join("; ").toStdString();
    EXPECT_EQ(snapshot.claudeBySession.size(), 1);
}

} // namespace
} // namespace pomarel
