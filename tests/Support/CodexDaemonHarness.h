#pragma once

#include "Services/Codex/CodexDaemon.h"
#include "Support/FakeCodexServer.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace pomarel::test {

// A daemon on a scripted server for one test: its changes, its ask news and
// its debug lines recorded, and helpers that play the server's part.
class CodexDaemonHarness : public ::testing::Test {
public:
    using Change = CodexDaemon::Change;

protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QStringLiteral("pomarel.codex.debug=true"));
        lines().clear();
        m_previous = qInstallMessageHandler(record);
        // Listing finds nothing unless a test says otherwise.
        server.script = [this](const QString& method, const JSONValue& params) -> std::optional<CodexRPC::Response> {
            if (method == QLatin1String("thread/loaded/list"))
                return JSONValue(JSONValue::Object {{"data", JSONValue::Array {}}});
            if (method == QLatin1String("thread/unsubscribe"))
                return JSONValue(JSONValue::Object {});
            if (method == QLatin1String("thread/resume") && resumes)
                return resumes(params);
            if (method == QLatin1String("thread/read") && params[QStringLiteral("includeTurns")] == JSONValue(true))
                return JSONValue(JSONValue::Object {{"thread", JSONValue::Object {{"turns", turns}}}});
            return std::nullopt;
        };
    }
    void TearDown() override
    {
        daemon.reset();
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }

    FakeCodexServer server;
    QList<AgentRow> rows {codexRow(11, QStringLiteral("/work/a"))};
    QList<std::pair<qint32, Change>> changes;
    // The wait each change names, as "<pid> <sign>", and the requests named
    // and resolved, as "<pid> asked <sign>" and "<pid> over <sign>".
    QStringList waitNews;
    QStringList askNews; // "<pid> <ask id>" or "<pid> gone"
    bool offering = true;
    // The turns a thread read with its turns holds (the last one counts).
    JSONValue::Array turns;
    // The answer to "thread/resume"; held when not set.
    std::function<std::optional<CodexRPC::Response>(const JSONValue&)> resumes
        = [](const JSONValue&) { return CodexRPC::Response(JSONValue(JSONValue::Object {})); };
    // What each agent's terminal shows (nothing: it can't be read); while
    // unset, no screen is read at all.
    std::function<std::optional<QString>(const AgentRow&)> screen;
    std::unique_ptr<CodexDaemon> daemon;

    CodexDaemon& make()
    {
        CodexDaemon::Environment environment = server.environment();
        if (screen)
            environment.screen = [this](const AgentRow& row, const QList<AgentRow>&) {
                return Task<std::optional<QString>>::finished(screen(row));
            };
        daemon = std::make_unique<CodexDaemon>(environment, [this] { return rows; });
        daemon->onChange = [this](const AgentRow& row, Change change, const std::optional<WaitSign>& wait) {
            changes.append({row.pid, change});
            if (wait)
                waitNews.append(QStringLiteral("%1 %2").arg(row.pid).arg(wait->id));
        };
        daemon->onWaitRequest = [this](const AgentRow& row, const WaitSign& request) {
            waitNews.append(QStringLiteral("%1 asked %2").arg(row.pid).arg(request.id));
        };
        daemon->onWaitOver = [this](const AgentRow& row, const WaitSign& request) {
            waitNews.append(QStringLiteral("%1 over %2").arg(row.pid).arg(request.id));
        };
        daemon->onAskChange = [this](const ProcessKey& member, const std::optional<RelayMessage::PendingAsk>& ask) {
            askNews.append(QStringLiteral("%1 %2").arg(member.pid).arg(ask ? ask->askId : QStringLiteral("gone")));
        };
        daemon->offering = [this] { return offering; };
        return *daemon;
    }

    // A daemon connected to the server, with nothing listed.
    CodexDaemon& connected()
    {
        make();
        const Task<void> connecting = daemon->connect();
        EXPECT_TRUE(QTest::qWaitFor([&] { return connecting.isDone(); }, 5000));
        EXPECT_TRUE(daemon->isConnected());
        return *daemon;
    }

    static void settle() { QTest::qWait(20); }
    // Wakes the daemon's sleep of `duration` once it has gone to sleep: the
    // answers it waits for before that come over a real socket, which a busy
    // machine may take a while to carry. How many it woke.
    int wakeWhenAsleep(std::chrono::nanoseconds duration)
    {
        // A sleep that never comes shows in the count woken.
        static_cast<void>(QTest::qWaitFor([&] { return server.sleeping(duration) > 0; }, 10000));
        return server.wake(duration);
    }

    void started(const QString& id, const QString& status = QStringLiteral("idle"),
        const std::optional<QString>& parent = std::nullopt, const QString& cwd = QStringLiteral("/work/a"))
    {
        server.notify(QStringLiteral("thread/started"),
            JSONValue::Object {{"thread", codexThread(id, cwd, codexStatus(status), QStringLiteral("codex-tui"), parent)}});
        settle();
    }
    void status(const QString& id, const QString& type, const QStringList& flags = {})
    {
        server.notify(QStringLiteral("thread/status/changed"),
            JSONValue::Object {{"threadId", id}, {"status", codexStatus(type, flags)}});
        settle();
    }
    void waits(const QString& id) { status(id, QStringLiteral("active"), {QStringLiteral("waitingOnApproval")}); }
    int requests(const QString& method) const { return int(server.requests(method).size()); }

    static QStringList& lines()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (QLatin1String(context.category) != QLatin1String("pomarel.codex"))
            return;
        if (type == QtDebugMsg)
            lines().append(message);
        else if (type == QtInfoMsg)
            lines().append(QStringLiteral("info: ") + message);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace pomarel::test
