#include "Model/AgentRow.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(AgentRow, LabelAndUsageProject)
{
    struct Case {
        AgentKind kind;
        std::optional<QString> teamMember;
        std::optional<QString> cwd;
        std::optional<QString> project;
        QString label;
        QString usageProject;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    const Case cases[] = {
        {AgentKind::claude, {}, QStringLiteral("/Users/a/code/shop"), {}, "Claude Code" + dot + "shop", "shop"},
        {AgentKind::claude, QStringLiteral("lena"), QStringLiteral("/Users/a/code/shop"), {},
            "Claude Code" + dot + "lena" + dot + "shop", "shop"},
        {AgentKind::claude, {}, QStringLiteral("/Users/a/code/shop/"), {}, "Claude Code" + dot + "shop", "shop"},
        {AgentKind::codex, {}, QStringLiteral("/"), {}, "Codex", QStringLiteral("\u2014")},
        {AgentKind::codex, QStringLiteral("ops"), {}, {}, "Codex" + dot + "ops", QStringLiteral("\u2014")},
        {AgentKind::codex, {}, QString(), {}, "Codex", QStringLiteral("\u2014")},
        {AgentKind::gemini, {}, QStringLiteral("/w/app/api"), QStringLiteral("app"), "Gemini CLI" + dot + "api", "app"},
        {AgentKind::custom(QStringLiteral("mybot")), {}, QStringLiteral("//x//"), {}, "mybot" + dot + "x", "x"},
    };
    for (const Case& c : cases) {
        AgentRow row;
        row.kind = c.kind;
        row.teamMember = c.teamMember;
        row.cwd = c.cwd;
        row.project = c.project;
        EXPECT_EQ(row.label(), c.label) << qPrintable(c.label);
        EXPECT_EQ(row.usageProject(), c.usageProject) << qPrintable(c.label);
    }
}

TEST(AgentRow, StatusOrderTitlesAndRawValues)
{
    EXPECT_EQ(agentStatusFromRaw(5), std::nullopt);
    EXPECT_EQ(agentStatusFromRaw(-1), std::nullopt);
    EXPECT_EQ(agentStatusFromRaw(4), AgentStatus::paused);
    EXPECT_LT(AgentStatus::idle, AgentStatus::paused);
    EXPECT_LT(AgentStatus::waiting, AgentStatus::working);
    EXPECT_EQ(title(AgentStatus::waiting), QStringLiteral("Waiting for you"));
    EXPECT_EQ(title(AgentStatus::ready), QStringLiteral("Ready for you"));
    EXPECT_EQ(title(AgentStatus::paused), QStringLiteral("Paused"));
}

TEST(AgentRow, EqualityCoversEveryField)
{
    AgentRow base;
    base.pid = 7;
    AgentRow titled = base;
    titled.taskTitle = QStringLiteral("Fix the build");
    EXPECT_NE(base, titled);
    AgentRow calling = base;
    calling.toolCall
        = AgentToolCall {QStringLiteral("Bash"), JSONValue(JSONValue::Object {}), QDateTime::fromSecsSinceEpoch(0)};
    EXPECT_NE(base, calling);
    AgentRow waiting = base;
    waiting.sessionRead = SessionRead::waiting(QStringLiteral("permission"));
    EXPECT_NE(base, waiting);
    EXPECT_NE(SessionRead::waiting(QStringLiteral("a")), SessionRead::waiting(QStringLiteral("b")));
    EXPECT_EQ(SessionRead::waiting(std::nullopt), SessionRead::waiting(std::nullopt));
    AgentRow cpu = base;
    cpu.cpuPercent = 0.0;
    EXPECT_NE(base, cpu);
    EXPECT_EQ(base, AgentRow(base));
}
