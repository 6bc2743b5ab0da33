/*
 * Checks a row's label, project and equality, and the sharing between copies. A row has fields of
 * its own, such as pid, kind and task title, and a lasting part with folder, project and team
 * member that its copies hold in common. Reading goes on sharing, edit() gives the row a part of
 * its own, and setLasting() also makes the project text the list groups by and keeps it with the
 * part. The last two tests follow that cycle step by step.
 */
#include "Model/AgentRow.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;

// The label joins the kind name, the team member and the last part of the folder, leaving out what
// is absent. The usage project is the explicit project if there is one, else that same folder
// part, else a dash. So /w/app/api with the project app is labelled "api" but counted under "app".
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
    // Extra slashes do not count: "//x//" yields x, while "/" and a null string yield no folder at
    // all.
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
        row.edit().teamMember = c.teamMember;
        row.edit().cwd = c.cwd;
        row.edit().project = c.project;
        EXPECT_EQ(row.label(), c.label) << qPrintable(c.label);
        EXPECT_EQ(row.usageProject(), c.usageProject) << qPrintable(c.label);
    }
}

// Raw values end at 4, which is paused; 5 and -1 give nothing instead of an invalid status. The
// order checked is the enum's own, with idle before paused, the reverse of the agent list.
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

// Each changed row differs from base in one field: title, tool call and CPU on the row itself, the
// session read in the shared part. A field added to the row needs a check of its own here to be
// covered.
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
    waiting.edit().sessionRead = SessionRead::waiting(QStringLiteral("permission"));
    EXPECT_NE(base, waiting);
    EXPECT_NE(SessionRead::waiting(QStringLiteral("a")), SessionRead::waiting(QStringLiteral("b")));
    EXPECT_EQ(SessionRead::waiting(std::nullopt), SessionRead::waiting(std::nullopt));
    AgentRow cpu = base;
    // A measured 0.0 is not the same as no measurement.
    cpu.cpuPercent = 0.0;
    EXPECT_NE(base, cpu);
    EXPECT_EQ(base, AgentRow(base));
}

TEST(AgentRow, CopiesShareTheLastingPartAndCompareByValue)
{
    AgentRow row;
    row.pid = 7;
    row.edit().cwd = QStringLiteral("/w/app");
    row.edit().tty = QStringLiteral("pts/1");

    AgentRow copy = row;
    EXPECT_TRUE(copy.sharesLasting(row));
    // Reading through a row that could be written shares on.
    AgentRow& writable = copy;
    EXPECT_EQ(writable.cwd(), QStringLiteral("/w/app"));
    EXPECT_TRUE(copy.sharesLasting(row));
    // Writing gives the copy a part of its own and leaves the first alone.
    copy.edit().cwd = QStringLiteral("/w/web");
    EXPECT_FALSE(copy.sharesLasting(row));
    EXPECT_EQ(row.cwd(), QStringLiteral("/w/app"));

    // Equal values in parts of their own are equal rows; a difference on
    // either side of the split is not.
    AgentRow twin;
    twin.pid = 7;
    // Setting by value gives twin a part of its own with equal contents, so the equality below
    // cannot rest on both rows pointing at one part.
    twin.setLasting(row.lasting());
    EXPECT_FALSE(twin.sharesLasting(row));
    // Changes a copy, so twin stays as it was from one check to the next.
    const auto differs = [&twin](const std::function<void(AgentRow&)>& change) {
        AgentRow other = twin;
        change(other);
        return other != twin;
    };
    EXPECT_EQ(twin, row);
    EXPECT_TRUE(differs([](AgentRow& r) { r.pid = 8; }));
    EXPECT_TRUE(differs([](AgentRow& r) { r.taskTitle = QStringLiteral("fix"); }));
    EXPECT_TRUE(differs([](AgentRow& r) { r.edit().tty = QStringLiteral("pts/2"); }));
    // Writing the value that is already there separates the parts but leaves the rows equal.
    EXPECT_FALSE(differs([](AgentRow& r) { r.edit().tty = QStringLiteral("pts/1"); }));
    // The label made with the part serves while kind, member and folder hold.
    EXPECT_EQ(twin.label(), QStringLiteral("Claude Code \u00B7 app"));
    // The kind lies outside the shared part, so the label has to follow it without any edit of
    // that part.
    twin.kind = AgentKind::codex;
    EXPECT_EQ(twin.label(), QStringLiteral("Codex \u00B7 app"));
    twin.edit().teamMember = QStringLiteral("lena");
    EXPECT_EQ(twin.label(), QStringLiteral("Codex \u00B7 lena \u00B7 app"));
    // A row made empty reads the empty part and equals another one.
    EXPECT_EQ(AgentRow().cwd(), std::nullopt);
    EXPECT_EQ(AgentRow(), AgentRow());
    AgentRow emptied;
    // The edit gives this row an empty part of its own, which must still equal that of a row never
    // written to.
    emptied.edit();
    EXPECT_EQ(emptied, AgentRow());
}

TEST(AgentRow, TheListsProjectIsMadeOnceForTheSharedPartAndFollowsAnEdit)
{
    // A row given its shared part keeps the project the list groups it under,
    // one text for every call and every copy; an edit of the folder or the
    // project gives the new one at once, and leaves the copies theirs.
    struct Case {
        std::optional<QString> cwd;
        std::optional<QString> project;
        QString usageProject;
        std::optional<QString> editedCwd;
        std::optional<QString> editedProject;
        QString editedUsageProject;
    };
    const QString none = QStringLiteral("\u2014");
    // The edits cover a new folder, a new project and a project removed. Removing app from
    // /w/app/api falls back to the folder's api, and with no folder either the dash is left.
    const Case cases[] = {
        {QStringLiteral("/w/shop"), {}, "shop", QStringLiteral("/w/cart"), {}, "cart"},
        {QStringLiteral("/w/app/api"), QStringLiteral("app"), "app", QStringLiteral("/w/app/api"), QStringLiteral("api"),
            "api"},
        {QStringLiteral("/w/app/api"), QStringLiteral("app"), "app", QStringLiteral("/w/app/api"), {}, "api"},
        {{}, {}, none, QStringLiteral("/w/shop/"), {}, "shop"},
        {QStringLiteral("/w/shop"), {}, "shop", QStringLiteral("/"), {}, none},
        {{}, QStringLiteral("app"), "app", {}, {}, none},
    };
    for (const Case& c : cases) {
        AgentRowLasting lasting;
        lasting.cwd = c.cwd;
        lasting.project = c.project;
        AgentRow row;
        row.setLasting(lasting);
        const AgentRow copy = row;
        ASSERT_NE(row.keptUsageProject(), nullptr) << qPrintable(c.usageProject);
        EXPECT_EQ(*row.keptUsageProject(), c.usageProject);
        // This compares pointers, and the next check buffer addresses, not texts: row and copy
        // must use one stored string.
        EXPECT_EQ(row.keptUsageProject(), copy.keptUsageProject());
        EXPECT_EQ(row.usageProject().constData(), copy.usageProject().constData()) << qPrintable(c.usageProject);

        row.edit().cwd = c.editedCwd;
        row.edit().project = c.editedProject;
        // The edit drops the kept text, so usageProject() works out the new one when asked. The
        // copy still has the old part and with it the old project.
        EXPECT_EQ(row.keptUsageProject(), nullptr);
        EXPECT_EQ(row.usageProject(), c.editedUsageProject) << qPrintable(c.usageProject);
        EXPECT_EQ(copy.usageProject(), c.usageProject);
        // Setting the row's own values once more is what makes the project kept again.
        row.setLasting(row.lasting());
        ASSERT_NE(row.keptUsageProject(), nullptr);
        EXPECT_EQ(*row.keptUsageProject(), c.editedUsageProject);
    }
}
