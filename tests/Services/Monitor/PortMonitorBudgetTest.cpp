// Budgets applied by the monitor's usage schedule to real agents (custom
// agent commands whose processes burn CPU, so they count as working), with
// usage read from a transcript in a private home, and the alerts posted
// through the notifier to a notification server of the test's own on a
// private session bus.

#include "Platform/NotificationServer.h"
#include "Platform/ProcFs.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/Notifier.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Usage/UsageTracker.h"
#include "Support/NotificationBus.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::FakeNotificationServer;

// The one-letter state in /proc/<pid>/stat ('T' while stopped); 0 when gone.
char processState(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() ? 0 : text[close + 2];
}

class Usage {
public:
    Usage(const test::TempHome& home, const QDateTime& at)
        : m_file(home.file(QStringLiteral(".claude/projects/-shop/session.jsonl")))
        , m_folder(home.file(QStringLiteral("shop")))
        , m_at(at)
    {
        QDir().mkpath(QFileInfo(m_file).path());
    }
    // Appends an assistant line with `tokens` output tokens.
    void add(qint64 tokens)
    {
        QFile out(m_file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
        out.write(R"({"cwd":")" + m_folder.toUtf8() + R"(","sessionId":"s","message":{"id":"msg_)"
            + QByteArray::number(++m_count) + R"(","model":"claude-sonnet-4-5","usage":{"output_tokens":)"
            + QByteArray::number(tokens) + R"(}},"requestId":"r","timestamp":")" + UsageTracker::stamp(m_at) + "\"}\n");
    }

private:
    QString m_file;
    QString m_folder;
    QDateTime m_at;
    int m_count = 0;
};

TEST(PortMonitorBudgetTest, WarnsPausesWorkingAgentsAndResumesThem)
{
    RUN_ON_PRIVATE_BUS();
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    FreedesktopNotificationServer desktop;
    Notifier notifier(desktop);

    test::TempHome home;
    QSettings defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    settings.setWeeklyReportEnabled(false);
    settings.setHistoryEnabled(false);
    settings.setTeamShareStats(false);
    const QString shop = home.file(QStringLiteral("shop"));
    ASSERT_TRUE(QDir().mkpath(shop));
    // One agent whose tool (a child) is busy, one busy itself without a child.
    home.write(
        QStringLiteral("fakeagent-tools"), "#!/bin/sh\ncd \"$1\" || exit 1\nsh -c 'while :; do :; done' &\nwait\n");
    home.write(QStringLiteral("fakeagent-solo"), "#!/bin/sh\ncd \"$1\" || exit 1\nwhile :; do :; done\n");
    for (const char* name : {"fakeagent-tools", "fakeagent-solo"})
        QFile::setPermissions(home.file(QLatin1String(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    settings.setCustomAgentCommands({QStringLiteral("fakeagent-tools"), QStringLiteral("fakeagent-solo")});

    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::chrono::nanoseconds mono = 1000s;
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result {}); };
    environment.listContainers = [] { return std::optional<QList<Container>> {}; };
    environment.panelWindowOnScreen = [] { return false; };
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    environment.monotonicNow = [&mono] { return mono; };
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    environment.calendar = [] { return Calendar(QTimeZone("Europe/Berlin")); };
    environment.claudeTranscripts = home.file(QStringLiteral(".claude/projects"));
    environment.codexTranscripts = home.file(QStringLiteral(".codex/sessions"));
    AgentController::Environment controller = AgentController::Environment::live();
    controller.currentUID = quint32(::geteuid());
    environment.controller = controller;
    PortMonitor monitor(settings, UsageHistoryStore(home.file(QStringLiteral("history"))), environment);
    monitor.postAlert = [&notifier](const UserAlert& alert) { notifier.post(alert); };
    notifier.onResume = [&monitor](const AgentController::Member& member) { monitor.resume(member); };

    test::SpawnedGroup tools({home.file(QStringLiteral("fakeagent-tools")), shop});
    test::SpawnedGroup solo({home.file(QStringLiteral("fakeagent-solo")), shop});
    ASSERT_TRUE(tools.started() && solo.started());
    ASSERT_TRUE(eventually([&] { return ProcessTable::snapshot().descendants(tools.pid()).size() == 1; }));
    const qint32 tool = ProcessTable::snapshot().descendants(tools.pid()).first();

    Usage usage(home, now);
    usage.add(800);
    settings.setBudgets({Budget {QStringLiteral("shop"), std::nullopt, 1000, true}});

    // A pass every time; the clock moves on past the hidden panel's 60 s. An
    // agent counts as working when its processes used CPU between two passes,
    // so steps that need it working repeat the update until it was.
    const auto update = [&] {
        mono += 61s;
        const QFuture<void> pass = monitor.refresh();
        return eventually([&] { return pass.isFinished(); }, 20000)
            && eventually([&] { return !monitor.isUpdatingUsage(); }, 20000);
    };
    const auto rowOf = [&](qint32 pid) -> std::optional<AgentRow> {
        for (const AgentRow& row : monitor.agents()) {
            if (row.pid == pid)
                return row;
        }
        return std::nullopt;
    };
    const auto working = [&](qint32 pid) {
        const std::optional<AgentRow> row = rowOf(pid);
        return row && row->status == AgentStatus::working;
    };
    const auto titled = [&](const QString& prefix) {
        QList<FakeNotificationServer::Notification> found;
        for (const auto& n : server.notifications) {
            if (n.summary.startsWith(prefix))
                found.append(n);
        }
        return found;
    };
    // Every notice so far, for a failure's message.
    const auto notices = [&] {
        QString all;
        for (const auto& n : server.notifications)
            all += n.summary + QStringLiteral(": ") + n.body + QLatin1Char('\n');
        return all;
    };
    ASSERT_TRUE(eventually([&] { return update() && working(tools.pid()) && working(solo.pid()); }, 30000));
    ASSERT_TRUE(eventually([&] { return !titled("Budget").isEmpty(); }));
    ASSERT_EQ(titled("Budget").size(), 1);
    EXPECT_EQ(titled("Budget")[0].summary, QStringLiteral("Budget · shop"));
    EXPECT_EQ(titled("Budget")[0].body, QStringLiteral("80% of today's budget used."));
    EXPECT_TRUE(titled("Paused").isEmpty());
    EXPECT_EQ(rowOf(tools.pid())->usageProject(), QStringLiteral("shop"));

    // Over the limit: the working agent's tool stops; the agent without a
    // tool is left without an alert or a paused entry.
    usage.add(300);
    bool soloWorked = false;
    ASSERT_TRUE(eventually(
        [&] {
            const bool done = update() && processState(tool) == 'T';
            soloWorked = soloWorked || working(solo.pid());
            return done;
        },
        30000))
        << "alerts: " << server.notifications.size() << ", tokens "
        << (monitor.usage() ? monitor.usage()->claudeTotal.tokens() : -1);
    ASSERT_TRUE(eventually([&] {
        soloWorked = soloWorked || (update() && working(solo.pid()));
        return soloWorked;
    }));
    ASSERT_TRUE(eventually([&] { return titled("Paused").size() == 1; })) << notices().toStdString();
    EXPECT_EQ(titled("Budget").size(), 2);
    EXPECT_EQ(titled("Budget")[1].body, QStringLiteral("Today's budget is used up (110%)."));
    const FakeNotificationServer::Notification paused = titled("Paused")[0];
    EXPECT_TRUE(paused.summary.contains(QStringLiteral("fakeagent-tools"))) << paused.summary.toStdString();
    EXPECT_EQ(paused.body, QStringLiteral("Over today's budget for shop."));
    EXPECT_TRUE(paused.actions.contains(QStringLiteral("resume")));
    EXPECT_FALSE(monitor.agentController().isPaused(solo.pid()));
    EXPECT_TRUE(monitor.isAutoPaused(*rowOf(tools.pid())));

    // Thawed without anyone asking (as when a pass misses the agent): paused
    // again at the next update, without a second notice.
    monitor.agentController().resume(tools.pid());
    ASSERT_TRUE(eventually([&] { return processState(tool) != 'T'; }));
    ASSERT_TRUE(eventually([&] { return update() && processState(tool) == 'T'; }, 30000));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(update());
    EXPECT_EQ(titled("Paused").size(), 1);
    EXPECT_TRUE(titled("Resumed").isEmpty());
    EXPECT_TRUE(monitor.isAutoPaused(*rowOf(tools.pid())));

    // A removed budget lets it go on at once, with a short notice, though
    // the panel is hidden and nothing else asks for usage.
    settings.setBudgets({});
    ASSERT_TRUE(eventually([&] { return processState(tool) != 'T'; }));
    ASSERT_TRUE(eventually([&] { return titled("Resumed").size() == 1; }));
    EXPECT_EQ(titled("Resumed")[0].body, QStringLiteral("No longer over today's budget for shop."));

    // Lowered again: paused again (no second "used up" alert that day); the
    // notification's Resume action lets it go on for the rest of the day.
    settings.setBudgets({Budget {QStringLiteral("shop"), std::nullopt, 1000, true}});
    ASSERT_TRUE(eventually([&] { return update() && processState(tool) == 'T'; }, 30000));
    ASSERT_TRUE(eventually([&] { return titled("Paused").size() == 2; }));
    EXPECT_EQ(titled("Budget").size(), 2);
    server.invokeAction(titled("Paused")[1].id, QStringLiteral("resume"));
    ASSERT_TRUE(eventually([&] { return processState(tool) != 'T'; }));
    // A pass whose rows lack the agents while its budgets are applied does
    // not make the monitor forget that the user resumed it.
    ASSERT_TRUE(eventually(
        [&] {
            mono += 61s;
            const QFuture<void> pass = monitor.refresh();
            if (!eventually([&] { return pass.isFinished(); }, 20000))
                return false;
            const bool applyingBudgets = monitor.isUpdatingUsage();
            monitor.setAgents({});
            return eventually([&] { return !monitor.isUpdatingUsage(); }, 20000) && applyingBudgets;
        },
        30000));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(update());
    EXPECT_NE(processState(tool), 'T');
    EXPECT_EQ(titled("Paused").size(), 2);
}

} // namespace
} // namespace pomarel
