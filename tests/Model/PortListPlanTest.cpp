/*
 * Feeds port rows to PortListPlan and checks which rows survive a search, how they fall into
 * sections, and which pids can be selected or opened in a browser. It also covers the totals over
 * rows, the count of dev servers and leftovers, and the short texts for a row's ports. Rows come
 * from the shared devRow fixture and the tests change the fields they care about, so the expected
 * sums also depend on what the fixture leaves in the others.
 */
#include "Model/PortListPlan.h"

#include "Model/PortColumn.h"
#include "Model/PortsSummary.h"
#include "Support/PortRowFixtures.h"

#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::devRow;

namespace {

// The group is set after devRow has filled the row, so the remaining fields keep the fixture's
// values whichever group is asked for.
PortRow rowIn(ProcessGroup group, qint32 pid, std::initializer_list<qint64> ports)
{
    PortRow row = devRow(pid, ports);
    row.group = group;
    return row;
}

QList<ProcessGroup> groupsOf(const PortListPlan& plan)
{
    QList<ProcessGroup> groups;
    for (const PortSection& section : plan.sections)
        groups.append(section.group);
    return groups;
}

// Flattens the sections in plan order, collapsed ones included, so one list comparison checks
// section order and row order together.
QList<qint32> pidsOf(const PortListPlan& plan)
{
    QList<qint32> pids;
    for (const PortSection& section : plan.sections) {
        for (const PortRow& row : section.rows)
            pids.append(row.pid);
    }
    return pids;
}

} // namespace

TEST(PortListPlan, SearchAndSections)
{
    PortRow web = rowIn(ProcessGroup::dev, 11, {3000});
    web.cwd = QStringLiteral("/home/ann/Web");
    web.memoryBytes = 100;
    web.cpuPercent = 1.5;
    PortRow vite = rowIn(ProcessGroup::dev, 12, {5300});
    vite.framework = QStringLiteral("Vite");
    vite.memoryBytes = 50;
    PortRow byPid = rowIn(ProcessGroup::dev, 4301, {8000});
    // An unknown CPU reading, which is not the same as zero. The total over all rows below must
    // still come out as 1.5.
    byPid.cpuPercent.reset();
    PortRow byFolder = rowIn(ProcessGroup::dev, 14, {9000});
    byFolder.cwd = QStringLiteral("/srv/site30");
    PortRow db = rowIn(ProcessGroup::dataContainer, 20, {5432});
    db.containers = {Container {QStringLiteral("abcabcabcabc"), QStringLiteral("pg-main"),
        QStringLiteral("postgres:16"), QString(), std::nullopt, {{5432, 5432}}}};
    PortRow sshd = rowIn(ProcessGroup::system, 30, {22});
    sshd.name = QStringLiteral("sshd");
    sshd.owner = QStringLiteral("Codex");
    const QList<PortRow> rows {web, vite, byPid, byFolder, db, sshd};
    const QSet<ProcessGroup> defaults = PortListPlan::defaultExpanded();

    struct Case {
        const char* query;
        QList<qint32> pids;
        QList<ProcessGroup> groups;
        QList<bool> expanded;
    };
    // A query of blanks counts as no search, so the default expansion holds and system stays
    // collapsed. A real query drops sections without a match and opens the ones that remain,
    // system too. The query 30 hits a different place in the rows: ports 3000 and 5300, pid 4301,
    // folder site30 and pid 30. Matching ignores case and blanks around the query.
    const QList<Case> cases {
        {"", {11, 12, 4301, 14, 20, 30}, {ProcessGroup::dev, ProcessGroup::dataContainer, ProcessGroup::system},
            {true, true, false}},
        {" \t ", {11, 12, 4301, 14, 20, 30}, {ProcessGroup::dev, ProcessGroup::dataContainer, ProcessGroup::system},
            {true, true, false}},
        {"30", {11, 12, 4301, 14, 30}, {ProcessGroup::dev, ProcessGroup::system}, {true, true}},
        {"  VITE ", {12}, {ProcessGroup::dev}, {true}},
        {"web", {11}, {ProcessGroup::dev}, {true}},
        {"POSTGRES:1", {20}, {ProcessGroup::dataContainer}, {true}},
        {"codex", {30}, {ProcessGroup::system}, {true}},
        {"sshd", {30}, {ProcessGroup::system}, {true}},
        {"nothing-like-this", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const PortListPlan plan(rows, QString::fromUtf8(c.query), defaults);
        EXPECT_EQ(pidsOf(plan), c.pids) << c.query;
        EXPECT_EQ(groupsOf(plan), c.groups) << c.query;
        QList<bool> expanded;
        for (const PortSection& section : plan.sections)
            expanded.append(section.isExpanded);
        EXPECT_EQ(expanded, c.expanded) << c.query;
    }

    const PortListPlan searched(rows, QStringLiteral("web"), defaults);
    // Totals cover the rows left by the search, here web alone with 1.5 and 100. Without a query
    // vite's 50 is added, which gives 150.
    EXPECT_EQ(searched.totals, (ColumnTotals({1.5}, {100})));
    const PortListPlan all(rows, QString(), defaults);
    EXPECT_DOUBLE_EQ(all.totals.cpuPercent, 1.5);
    EXPECT_EQ(all.totals.memoryBytes, 150u);
}

TEST(PortListPlan, SelectionAndBrowserPort)
{
    PortRow web = rowIn(ProcessGroup::dev, 1, {3000, 3001});
    PortRow portless = rowIn(ProcessGroup::dev, 2, {});
    PortRow db = rowIn(ProcessGroup::dataContainer, 3, {5432});
    PortRow sys = rowIn(ProcessGroup::system, 4, {22});
    // The default expansion leaves system collapsed, which is what sets pid 4 apart from the other
    // rows below.
    const PortListPlan plan({web, portless, db, sys}, QString(), PortListPlan::defaultExpanded());

    // Rows in a collapsed section can't be selected, while a row without ports can.
    EXPECT_EQ(plan.selectablePIDs(), (QList<qint32> {1, 2, 3}));
    EXPECT_TRUE(plan.row(4)) << "collapsed rows are still found";
    EXPECT_FALSE(plan.row(99));
    // Of the ports 3000 and 3001 the first is the one to open.
    EXPECT_EQ(plan.browserPort(1), 3000);
    EXPECT_EQ(plan.browserPort(std::nullopt), std::nullopt);
    EXPECT_EQ(plan.browserPort(2), std::nullopt) << "no port";
    EXPECT_EQ(plan.browserPort(3), std::nullopt) << "a database row";
    EXPECT_EQ(plan.browserPort(4), std::nullopt) << "collapsed";
}

TEST(PortsSummary, CountsDevServersAndLeftovers)
{
    PortRow a = devRow(1);
    a.memoryBytes = 1000;
    a.flags = {RowFlag::idle, RowFlag::parentExited};
    PortRow b = devRow(2);
    b.flags = {RowFlag::idle};
    b.memoryBytes = 24;
    PortRow c = devRow(3);
    c.flags = {RowFlag::idle};
    // Not killable, so this row is neither a cleanup candidate nor counted as idle, but it still
    // counts as a dev server.
    c.isKillable = false;
    PortRow d = devRow(4);
    d.flags = {RowFlag::folderDeleted};
    PortRow e = devRow(5);
    e.group = ProcessGroup::dataContainer;
    e.memoryBytes = 7;
    const QList<PortRow> rows {a, b, c, d, e};

    // The candidates are a, b and d. Of these a and d are orphaned and b is idle, so the two
    // counts add up to 3.
    EXPECT_EQ(PortListPlan::cleanupCandidates(rows).size(), 3);
    const PortsSummary summary(rows);
    EXPECT_EQ(summary.devServers, 4);
    // 1000 from a plus 24 from b; the 7 of the container row e stays out.
    EXPECT_EQ(summary.devMemoryBytes, 1024u);
    EXPECT_EQ(summary.orphaned, 2) << "orphaned and idle counts once, as orphaned";
    EXPECT_EQ(summary.idle, 1) << "another user's idle row is not a candidate";
}

TEST(PortColumn, SummaryAndLines)
{
    struct Case {
        QList<qint64> ports;
        const char* summary;
        QStringList lines;
    };
    // The summary shows the first port and counts the rest. The lines stop at two, the second one
    // carrying the count: five ports give 1 and then 2 +3, while exactly two ports need no count.
    const QList<Case> cases {
        {{}, "", {}},
        {{3000}, "3000", {QStringLiteral("3000")}},
        {{3000, 3001}, "3000 +1", {QStringLiteral("3000"), QStringLiteral("3001")}},
        {{3000, 3001, 3002}, "3000 +2", {QStringLiteral("3000"), QStringLiteral("3001 +1")}},
        {{1, 2, 3, 4, 5}, "1 +4", {QStringLiteral("1"), QStringLiteral("2 +3")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortColumn::summary(c.ports), QString::fromUtf8(c.summary));
        EXPECT_EQ(PortColumn::lines(c.ports), c.lines);
    }
}

TEST(ColumnTotals, SumsKnownValues)
{
    EXPECT_EQ(ColumnTotals({}, {}), ColumnTotals());
    // Missing readings are skipped and don't make the sum unknown: 1.0 + 2.5 and 10 + 5.
    const ColumnTotals totals({1.0, std::nullopt, 2.5}, {std::nullopt, 10, 5});
    EXPECT_DOUBLE_EQ(totals.cpuPercent, 3.5);
    EXPECT_EQ(totals.memoryBytes, 15u);
}
