/*
 * Checks how a plan turns agent rows into the items of the agent list: waiting agents first, then
 * headings, project groups and agent lines. Rows come from row() and nonWaiting(), plan() builds
 * the object under test, and describe() flattens its items into short words that compare as one
 * QStringList. Some tests instead compare two plans, one from rows that share texts or a kept
 * project and one from rows copied afresh, and require equal results. The tests share only
 * constants and helpers, so they can run in any order.
 */
#include "Model/AgentListPlan.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;
using ID = AgentListItem::ID;
using Kind = AgentSectionTitle::Kind;

namespace {

constexpr auto Wt = AgentStatus::waiting;
constexpr auto Wk = AgentStatus::working;
constexpr auto Rd = AgentStatus::ready;
constexpr auto Id = AgentStatus::idle;
constexpr auto Ps = AgentStatus::paused;

// A row starts at second 100 unless told otherwise, so the key of row(2, ...) is {2, 100}; the ID
// and wait start lookups below depend on that. The kind defaults to codex, which matters to the
// search and sort tests.
AgentRow row(qint32 pid, AgentStatus status, std::optional<QString> project = std::nullopt,
    AgentKind kind = AgentKind::codex, quint64 startSec = 100)
{
    AgentRow r;
    r.pid = pid;
    r.startSec = startSec;
    r.status = status;
    r.kind = kind;
    // The project sits in the part a row shares with its copies, so it is set through edit(),
    // while the fields above belong to the row itself.
    r.edit().project = project;
    return r;
}

// The constructor takes the wait starts second; here they come last, so a call that passes only a
// filter or a query can leave them out.
AgentListPlan plan(const QList<AgentRow>& rows, std::optional<AgentFilter> filter = std::nullopt,
    const QString& query = QString(), const QSet<QString>& collapsed = {},
    const QHash<ProcessKey, QDateTime>& starts = {})
{
    return AgentListPlan(rows, starts, filter, query, collapsed);
}

// The items as short words: "A<pid>:<role>[>]" for agents (> when indented),
// "S<kind>[*]" for sections (* with columns), "G<project>[-]" for groups (- collapsed).
QStringList describe(const AgentListPlan& p)
{
    // Gives exactly one word per item, in item order, so an index into the result is also an index
    // into p.items. The grouping test uses that to fetch a group's summary.
    QStringList out;
    for (const AgentListItem& item : p.items) {
        if (const auto* a = std::get_if<AgentListItem::Agent>(&item.content)) {
            const char* role = a->role == AgentRole::lead ? "lead" : a->role == AgentRole::waiting ? "wait" : "line";
            out << QStringLiteral("A%1:%2%3").arg(a->row->pid).arg(QLatin1String(role)).arg(a->indented ? ">" : "");
        } else if (const auto* s = std::get_if<AgentListItem::Section>(&item.content)) {
            // Indexed by the numeric value of Kind, so the words must stand in the order of the
            // enum's values. A kind added in the middle would shift the words, and one past the
            // last word would read beyond the array.
            static const char* names[] = {"filtered", "other", "working", "idle", "byProject"};
            out << QStringLiteral("S%1%2")
                       .arg(QLatin1String(names[int(s->title.kind)]))
                       .arg(s->showsColumns ? "*" : "");
        } else {
            // std::get throws when the item holds something else, so a fourth kind of content
            // would make the test fail here instead of passing as a group.
            const auto& g = std::get<AgentListItem::Group>(item.content).summary;
            out << QStringLiteral("G%1%2").arg(g.project).arg(g.isCollapsed ? "-" : "");
        }
    }
    return out;
}

// Keeps the order of the rows, so comparing pids checks the order as well as the set.
QList<qint32> pids(const QList<AgentRow>& rows)
{
    QList<qint32> out;
    for (const AgentRow& r : rows)
        out.append(r.pid);
    return out;
}

// Pids run from 100 to 99 + count, so nonWaiting(13) gives 100 to 112. Status, project, kind and
// start are the same throughout, which leaves the pid alone to decide the order.
QList<AgentRow> nonWaiting(int count, const QString& project = QStringLiteral("p"))
{
    QList<AgentRow> rows;
    for (int i = 0; i < count; ++i)
        rows.append(row(100 + i, Id, project));
    return rows;
}

// Wait starts are written as offsets from this fixed instant, so no result depends on the current
// time.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

} // namespace

// Without rows there are no headings either, and the derived values fall back to their defaults:
// zero counts and totals, no lead and nothing to select.
TEST(AgentListPlan, NoAgents)
{
    const AgentListPlan p = plan({});
    EXPECT_TRUE(p.items.isEmpty());
    EXPECT_EQ(p.counts, AgentCounts {});
    EXPECT_EQ(p.hiddenCount, 0);
    EXPECT_FALSE(p.isGrouped);
    EXPECT_EQ(p.totals, ColumnTotals {});
    EXPECT_EQ(p.leadID(), std::nullopt);
    EXPECT_TRUE(p.selectableIDs().isEmpty());
}

// Among waiting agents, dated ones come before undated ones, then the earlier start wins, then the
// input order. Here 3 leads with t0, 2 and 5 tie at t0+10 and keep their input order, and the
// undated 1 and 4 follow as given.
TEST(AgentListPlan, WaitingAgentsFirstByWaitStart)
{
    // 1: undated, 2: t0+10, 3: t0, 4: undated, 5: t0+10 (ties with 2, later in input), 6: working
    const QList<AgentRow> rows = {row(1, Wt), row(2, Wt), row(3, Wt), row(4, Wt), row(5, Wt), row(6, Wk)};
    // The entry for agent 6 has the same date as the one for 3 and yet moves nothing, since 6 is
    // working. The plan still hands the whole map back as waitStarts.
    const QHash<ProcessKey, QDateTime> starts
        = {{{2, 100}, t0.addSecs(10)}, {{3, 100}, t0}, {{5, 100}, t0.addSecs(10)}, {{6, 100}, t0}};
    const AgentListPlan p = plan(rows, std::nullopt, QString(), {}, starts);
    EXPECT_EQ(describe(p), (QStringList {"A3:lead", "A2:wait", "A5:wait", "A1:wait", "A4:wait", "Sother*", "A6:line"}));
    EXPECT_EQ(p.leadID(), ID::agent({3, 100}));
    EXPECT_EQ(pids(p.matchingAgents()), (QList<qint32> {3, 2, 5, 1, 4, 6}));
    EXPECT_EQ(p.waitStarts, starts);
    EXPECT_EQ(p.selectableIDs().size(), 6);

    // Waiting agents are never filtered or searched; with nothing else matching no heading follows.
    EXPECT_EQ(
        describe(plan(rows, AgentFilter::idle)), (QStringList {"A1:lead", "A2:wait", "A3:wait", "A4:wait", "A5:wait"}));
    EXPECT_EQ(describe(plan(rows, std::nullopt, QStringLiteral("nothing matches"))).size(), 5);
}

// In the flat form only the first heading shows the columns: after a working section the idle one
// has no star, on its own it has one.
TEST(AgentListPlan, FlatListSections)
{
    // The list puts paused before idle, although the enum ranks idle below paused. Of the two
    // ready rows, 5 comes before 3 because it has a project, in spite of its higher pid.
    const QList<AgentRow> rows = {row(1, Id), row(2, Ps), row(3, Rd), row(4, Wk), row(5, Rd, QStringLiteral("a"))};
    // Nobody waits, no filter: working, then the rest by status (ready, paused, idle).
    EXPECT_EQ(describe(plan(rows)),
        (QStringList {"Sworking*", "A4:line", "Sidle", "A5:line", "A3:line", "A2:line", "A1:line"}));
    // No working agent: one idle section with columns.
    EXPECT_EQ(describe(plan({row(1, Id), row(2, Rd)})), (QStringList {"Sidle*", "A2:line", "A1:line"}));
    EXPECT_EQ(describe(plan({row(4, Wk)})), (QStringList {"Sworking*", "A4:line"}));
    // A filter gives one filtered section.
    const AgentListPlan filtered = plan(rows, AgentFilter::idle);
    EXPECT_EQ(describe(filtered), (QStringList {"Sfiltered*", "A5:line", "A3:line", "A2:line", "A1:line"}));
    // Only the working row 4 is left out, since the idle filter takes ready and paused rows as
    // well.
    EXPECT_EQ(filtered.hiddenCount, 1);
    EXPECT_EQ(describe(plan(rows, AgentFilter::working)), (QStringList {"Sfiltered*", "A4:line"}));
    // Counts and totals include what the filter hides; idle counts ready, idle and paused.
    QList<AgentRow> measured = rows;
    // Row 1 is idle and so hidden by the working filter used below, yet its 1.5 joins the 100 of
    // row 4 to make 101.5. Rows without a measurement add nothing.
    measured[0].cpuPercent = 1.5;
    measured[3].cpuPercent = 100;
    measured[3].memoryBytes = 2048;
    measured.append(row(9, Wt));
    const AgentListPlan all = plan(measured, AgentFilter::working);
    EXPECT_EQ(all.counts.waiting, 1);
    EXPECT_EQ(all.counts.working, 1);
    EXPECT_EQ(all.counts.idle, 4);
    EXPECT_EQ(all.totals.cpuPercent, 101.5);
    EXPECT_EQ(all.totals.memoryBytes, 2048u);
}

// The switch to groups comes at 13 rows: 12 stay flat, while 13 get the project heading, group
// headers and indented lines. A search that then hides rows does not undo it.
TEST(AgentListPlan, GroupingThreshold)
{
    const AgentListPlan twelve = plan(nonWaiting(12));
    EXPECT_FALSE(twelve.isGrouped);
    EXPECT_EQ(describe(twelve).front(), QStringLiteral("Sidle*"));

    const AgentListPlan thirteen = plan(nonWaiting(13));
    EXPECT_TRUE(thirteen.isGrouped);
    EXPECT_EQ(describe(thirteen).mid(0, 3), (QStringList {"SbyProject*", "Gp", "A100:line>"}));
    // One section heading, one group header and 13 agent lines make 15.
    EXPECT_EQ(thirteen.items.size(), 15);

    // A search that leaves one row keeps the grouping and its group header.
    const AgentListPlan one = plan(nonWaiting(13), std::nullopt, QStringLiteral("107"));
    EXPECT_TRUE(one.isGrouped);
    EXPECT_EQ(describe(one), (QStringList {"SbyProject*", "Gp", "A107:line>"}));
    // Of the pids 100 to 112 only 107 contains the query, which leaves 12 hidden.
    EXPECT_EQ(one.hiddenCount, 12);

    // Nothing matches: only the waiting rows, everything else hidden.
    QList<AgentRow> rows = nonWaiting(13);
    rows.prepend(row(1, Wt));
    const AgentListPlan none = plan(rows, std::nullopt, QStringLiteral("zzz"));
    EXPECT_TRUE(none.isGrouped);
    // The waiting row is not subject to the search, so it is not among the 13 hidden. isGrouped
    // stays true even with no group left to show.
    EXPECT_EQ(none.hiddenCount, 13);
    EXPECT_EQ(describe(none), (QStringList {"A1:lead"}));

    // With someone waiting the heading is "Other agents"; with a filter, the filter's.
    EXPECT_EQ(describe(plan(rows)).mid(0, 2), (QStringList {"A1:lead", "Sother*"}));
    EXPECT_EQ(describe(plan(rows, AgentFilter::idle)).mid(0, 2), (QStringList {"A1:lead", "Sfiltered*"}));
}

// Fourteen rows are enough to be grouped. Natural order compares digits as numbers, which puts
// proj2 before proj10 where a plain text sort would not, and the dash group for rows without a
// project comes last.
TEST(AgentListPlan, GroupsInNaturalProjectOrderWithNoProjectLast)
{
    QList<AgentRow> rows = nonWaiting(10, QStringLiteral("proj10"));
    // A root folder has no last part to name a project after, so this row lands in the dash group.
    AgentRow rootCwd = row(50, Wk);
    rootCwd.edit().cwd = QStringLiteral("/");
    rows << row(40, Id, QStringLiteral("proj2")) << rootCwd << row(41, Wk, QStringLiteral("Alpha"))
         << row(42, Rd, QStringLiteral("proj2"));
    const AgentListPlan p = plan(rows, std::nullopt, QString(), {QStringLiteral("proj10")});
    QStringList groups;
    for (const QString& entry : describe(p)) {
        if (entry.startsWith(u'G'))
            groups << entry;
    }
    EXPECT_EQ(groups, (QStringList {"GAlpha", "Gproj2", "Gproj10-", QStringLiteral("G\u2014")}));
    // Within a group rows follow the line order: ready before idle.
    const QStringList items = describe(p);
    EXPECT_LT(items.indexOf("A42:line>"), items.indexOf("A40:line>"));
    // A collapsed group shows no rows, but its rows still count as matching.
    EXPECT_FALSE(items.contains("A100:line>"));
    // The ten rows of the collapsed proj10 are included: 10 + 4 = 14.
    EXPECT_EQ(p.matchingAgents().size(), 14);
    const auto& summary = std::get<AgentListItem::Group>(p.items[items.indexOf("Gproj2")].content).summary;
    // The statuses follow the line order and not the input, where the idle row 40 comes first.
    EXPECT_EQ(summary.statuses, (QList<AgentStatus> {Rd, Id}));
    // Any search expands every group; a search of blanks is no search.
    EXPECT_TRUE(
        describe(plan(rows, std::nullopt, QStringLiteral("proj"), {QStringLiteral("proj10")})).contains("Gproj10"));
    EXPECT_TRUE(
        describe(plan(rows, std::nullopt, QStringLiteral(" \t "), {QStringLiteral("proj10")})).contains("Gproj10-"));
}

// Each key decides only when the ones before it tie. 9 is first as the only working row, although
// its project is zzz. 6 beats 7 because "Claude Code" precedes "Codex"; 7 and 8 beat 5 by starting
// at 50 instead of 100, and 7 beats 8 by pid. Then come 4 with proj10, 3 without a project, 2 as
// paused and 1 as idle.
TEST(AgentListPlan, LineOrder)
{
    // status rank, then project (— last), then kind name, then older start, then pid
    const QList<AgentRow> rows = {
        row(1, Id, QStringLiteral("b")),
        row(2, Ps, QStringLiteral("b")),
        row(3, Rd, std::nullopt),
        row(4, Rd, QStringLiteral("proj10")),
        row(5, Rd, QStringLiteral("proj2")),
        row(6, Rd, QStringLiteral("proj2"), AgentKind::claude),
        row(7, Rd, QStringLiteral("proj2"), AgentKind::codex, 50),
        row(8, Rd, QStringLiteral("proj2"), AgentKind::codex, 50),
        row(9, Wk, QStringLiteral("zzz")),
    };
    QList<AgentRow> sorted = rows;
    // In the reversed input 8 stands before 7, so a stable sort would leave that pair the wrong
    // way round if the pid did not break the tie.
    std::reverse(sorted.begin(), sorted.end());
    std::stable_sort(sorted.begin(), sorted.end(), AgentListPlan::lineOrder);
    EXPECT_EQ(pids(sorted), (QList<qint32> {9, 6, 7, 8, 5, 4, 3, 2, 1}));
    EXPECT_EQ(pids(plan(rows).matchingAgents()), (QList<qint32> {9, 6, 7, 8, 5, 4, 3, 2, 1}));
    // Sorting needs a strict order: a row that compared as less than itself would break the
    // precondition of std::stable_sort.
    EXPECT_FALSE(AgentListPlan::lineOrder(rows[0], rows[0]));
    // The list itself, from rows given in any order, is in the same order.
    QList<qint32> listed;
    // items is a data member of the temporary plan, so the loop's reference keeps the whole plan
    // alive until the loop ends. A getter returning a reference would not do that before C++23.
    for (const AgentListItem& item : plan(sorted).items) {
        if (const auto* a = std::get_if<AgentListItem::Agent>(&item.content))
            listed.append(a->row->pid);
    }
    EXPECT_EQ(listed, (QList<qint32> {9, 6, 7, 8, 5, 4, 3, 2, 1}));
}

TEST(AgentListPlan, RowsSharingANameTextGroupAndSortAsCopiesOfItDo)
{
    // Rows of one folder share their project's text; others carry equal
    // texts of their own, or a shorter text over the same characters. Each
    // list must plan as the same rows with every text copied afresh.
    const QString proj10 = QStringLiteral("proj10");
    // These are the first five characters of proj10's own buffer: "proj1" has the same data
    // address as "proj10" and differs only in length, so comparing addresses alone would take the
    // two for one project. fromRawData() copies nothing, so proj10 must stay alive and unchanged
    // while proj1, or a row made from it, is in use.
    const QString proj1 = QString::fromRawData(proj10.constData(), 5);
    const QString proj2 = QStringLiteral("proj2");
    const AgentKind codexByName = AgentKind::custom(QStringLiteral("Codex"));
    // This constructor copies the characters, where a plain QString copy would go on sharing the
    // buffer.
    const auto fresh = [](const QString& text) { return QString(text.constData(), text.size()); };
    struct Case {
        const char* what;
        QList<AgentRow> rows;
    };
    QList<AgentRow> grouped;
    // The projects rotate through proj10, proj1 and proj2; every fourth row has a text of its own
    // and every fifth the custom kind. Row 4, for example, gets proj1 (4 % 3 = 1) as a fresh copy.
    for (int i = 0; i < 14; ++i) {
        const QString& project = i % 3 == 0 ? proj10 : i % 3 == 1 ? proj1 : proj2;
        grouped << row(200 + i, i % 2 ? Wk : Id, i % 4 == 0 ? fresh(project) : project,
            i % 5 == 0 ? codexByName : AgentKind::codex, 100 + quint64(i % 3));
    }
    const Case cases[] = {
        {"grouped, shared and own texts", grouped},
        {"flat, a text and its prefix", {row(1, Wk, proj10), row(2, Wk, proj1), row(3, Wk, proj10), row(4, Id, proj1)}},
        {"flat, a kind named like another",
            {row(5, Rd, proj2, codexByName, 90), row(6, Rd, proj2, AgentKind::codex, 80),
                row(7, Rd, proj2, AgentKind::claude, 70)}},
    };
    for (const Case& c : cases) {
        QList<AgentRow> copied = c.rows;
        // Every row in the cases has a project, which the dereference needs. edit() writes to the
        // copies alone and leaves c.rows with its shared texts for the comparison.
        for (AgentRow& r : copied)
            r.edit().project = fresh(*r.project());
        EXPECT_EQ(describe(plan(c.rows)), describe(plan(copied))) << c.what;
        EXPECT_EQ(pids(plan(c.rows).matchingAgents()), pids(plan(copied).matchingAgents())) << c.what;
    }
    QStringList groups;
    for (const QString& entry : describe(plan(grouped))) {
        if (entry.startsWith(u'G'))
            groups << entry;
    }
    // The common buffer must not merge proj1 with proj10, so there are three groups, in the order
    // 1, 2, 10.
    EXPECT_EQ(groups, (QStringList {"Gproj1", "Gproj2", "Gproj10"}));
    // A custom kind named like a built-in one sorts as that name: by start, then pid.
    EXPECT_EQ(pids(plan(cases[2].rows).matchingAgents()), (QList<qint32> {7, 6, 5}));
}

// A copied plan has to hold on to its rows by itself: the source list is cleared and the first
// plan destroyed before anything is read.
TEST(AgentListPlan, ItsRowsOutliveTheGivenListAndTheOriginalPlan)
{
    std::optional<AgentListPlan> kept;
    {
        QList<AgentRow> rows = nonWaiting(3, QStringLiteral("shop"));
        rows[1].taskTitle = QStringLiteral("fix the build");
        // Held by pointer so that the original can be destroyed while its copy lives on.
        auto original = std::make_unique<AgentListPlan>(plan(rows));
        kept = *original;
        rows.clear();
        original.reset();
    }
    QStringList titles;
    for (const AgentListItem& item : kept->items) {
        if (const auto* a = std::get_if<AgentListItem::Agent>(&item.content))
            titles.append(a->row->taskTitle.value_or(QStringLiteral("-")));
    }
    EXPECT_EQ(titles, (QStringList {"-", "fix the build", "-"}));
    // Pid 101 is rows[1], the row that was given a title, now found by its ID instead of by
    // walking the items.
    EXPECT_EQ(kept->agent(ID::agent({101, 100}))->taskTitle, QStringLiteral("fix the build"));
}

// The query loses its outer spaces and tabs and is then looked for, regardless of case, inside the
// kind name, the pid's digits and the row's texts. So "81" finds both 812 and 981, and "SHOP"
// finds the folder /home/a/shop. A newline is not trimmed, which is why "\nshop" matches nothing.
TEST(AgentListPlan, SearchesKindNamesPidsAndTexts)
{
    AgentRow claude = row(812, Id, std::nullopt, AgentKind::claude);
    AgentRow other = row(981, Id);
    AgentRow texts = row(5, Id);
    texts.edit().teamMember = QStringLiteral("Lena");
    texts.edit().gitBranch = QStringLiteral("feature/Login");
    texts.taskTitle = QStringLiteral("Fix the Ünicode bug");
    texts.edit().cwd = QStringLiteral("/home/a/shop");
    texts.edit().host = QStringLiteral("kitty");
    texts.edit().tty = QStringLiteral("pts/7");
    // This row matches "payments" by its project only, the next one by its folder only, so the
    // query has to look at both.
    AgentRow projected = row(6, Id, QStringLiteral("Payments"));
    projected.edit().cwd = QStringLiteral("/srv/x");
    AgentRow usageOnly = row(7, Id);
    usageOnly.edit().cwd = QStringLiteral("/srv/payments");
    const QList<AgentRow> rows = {claude, other, texts, projected, usageOnly};
    struct Case {
        QString query;
        QList<qint32> matched;
    };
    const Case cases[] = {
        {QStringLiteral("  CLAUDE\t"), {812}},
        {QStringLiteral("81"), {812, 981}},
        {QStringLiteral("lena"), {5}},
        {QStringLiteral("login"), {5}},
        {QStringLiteral("ünicode"), {5}},
        {QStringLiteral("SHOP"), {5}},
        {QStringLiteral("kitty"), {5}},
        {QStringLiteral("pts/7"), {5}},
        // The raw project is searched, besides the folder.
        {QStringLiteral("payments"), {6, 7}},
        {QStringLiteral("codex"), {981, 5, 6, 7}},
        {QStringLiteral("\nshop"), {}},
    };
    for (const Case& c : cases) {
        const AgentListPlan p = plan(rows, std::nullopt, c.query);
        QList<qint32> got = pids(p.matchingAgents());
        QList<qint32> want = c.matched;
        // Only membership is compared here, so the list order is sorted away on both sides.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << qPrintable(c.query);
        // None of the five rows waits, so each one is either matched or hidden.
        EXPECT_EQ(p.hiddenCount, rows.size() - c.matched.size()) << qPrintable(c.query);
    }
}

// An agent is found by pid and start second together, so {2, 999} finds nothing although pid 2
// exists. IDs of sections and groups find no agent either.
TEST(AgentListPlan, LookupsAndLayoutKey)
{
    QList<AgentRow> rows = {row(1, Wt), row(2, Wk), row(3, Id)};
    const AgentListPlan p = plan(rows);
    EXPECT_EQ(p.agent(ID::agent({2, 100}))->pid, 2);
    EXPECT_EQ(p.agent(ID::agent({2, 999})), std::nullopt);
    EXPECT_EQ(p.agent(ID::section(AgentSectionTitle::of(Kind::otherAgents))), std::nullopt);
    EXPECT_EQ(p.agent(ID::group(QStringLiteral("p"))), std::nullopt);
    EXPECT_EQ(p.selectableIDs(), (QList<ID> {ID::agent({1, 100}), ID::agent({2, 100}), ID::agent({3, 100})}));

    // Row data changing inside the same entries keeps the layout key.
    QList<AgentRow> busier = rows;
    busier[1].cpuPercent = 88;
    busier[2].memoryBytes = 1 << 20;
    EXPECT_EQ(plan(busier).layoutKey(), p.layoutKey());
    // A role, an entry or a section's column flag changing changes it.
    QList<AgentRow> secondWaiter = rows;
    // Agent 2 turns from a plain line into a waiting row: its role changes while its ID stays.
    secondWaiter[1].status = Wt;
    EXPECT_NE(plan(secondWaiter).layoutKey(), p.layoutKey());
    EXPECT_NE(plan(rows.mid(0, 2)).layoutKey(), p.layoutKey());
    // After a working section the idle heading has no columns, on its own it has them. The two
    // lists differ in their entries as well.
    EXPECT_NE(plan({row(2, Wk), row(3, Id)}).layoutKey(), plan({row(3, Id)}).layoutKey());
    // A group's collapsed flag changes it.
    const QList<AgentRow> many = nonWaiting(13);
    EXPECT_NE(plan(many, std::nullopt, QString(), {QStringLiteral("p")}).layoutKey(), plan(many).layoutKey());
    const auto key = plan(many, std::nullopt, QString(), {QStringLiteral("p")}).layoutKey();
    // Collapsed, the 13 rows shrink to the heading and the group header. The assertion also guards
    // the index used below.
    ASSERT_EQ(key.size(), 2);
    EXPECT_EQ(key[1].id, ID::group(QStringLiteral("p")));
    EXPECT_EQ(key[1].shape.kind, AgentListPlan::LayoutEntry::Shape::Kind::group);
    EXPECT_TRUE(key[1].shape.flag);
}

TEST(AgentListPlan, RowsWithTheirProjectKeptPlanAsRowsMadeAfresh)
{
    // Rows given their shared part keep the project the list groups them
    // under; after a change of one row's project, folder or kind, and with
    // more projects than the plan remembers at once, each list plans as the
    // same rows with nothing kept.
    const auto lasting = [](std::optional<QString> project, std::optional<QString> cwd) {
        AgentRowLasting made;
        made.project = std::move(project);
        made.cwd = std::move(cwd);
        return made;
    };
    const auto make = [&lasting](qint32 pid, AgentStatus status, std::optional<QString> project,
                          std::optional<QString> cwd, AgentKind kind = AgentKind::codex) {
        AgentRow r;
        r.pid = pid;
        // Makes starts differ between neighbours: 300 starts at 100, 301 at 101, 302 at 102 and
        // 303 at 100 again.
        r.startSec = 100 + quint64(pid % 3);
        r.status = status;
        r.kind = kind;
        // Set through setLasting() and not edit(), because that is what makes a row keep its
        // project; an edit drops it.
        r.setLasting(lasting(std::move(project), std::move(cwd)));
        return r;
    };
    QList<AgentRow> base;
    // Every third row is made without a project and falls back to its folder, so row 3 is grouped
    // under dir3. Fifteen rows are enough to be grouped.
    for (int i = 0; i < 15; ++i) {
        base << make(300 + i, i % 2 ? Wk : Id, i % 3 ? std::optional(QStringLiteral("proj%1").arg(i % 3)) : std::nullopt,
            QStringLiteral("/w/dir%1/").arg(i % 4), i % 5 ? AgentKind::codex : AgentKind::claude);
        // Rows 1, 5, 9 and 13 take over the part of row 0, and with it no project and the folder
        // dir0, whatever they were made with.
        if (i % 4 == 1)
            base.last().shareLasting(base.at(0)); // the same part as another row's
    }
    QList<AgentRow> manyProjects;
    // 7 and 40 have no common factor, so i * 7 % 40 gives each of p0 to p39 once and in scattered
    // order: p0, p7, p14, p21, p28, p35, p2 and so on.
    for (int i = 0; i < 40; ++i)
        manyProjects << make(500 + i, Id, QStringLiteral("p%1").arg(i * 7 % 40), {});

    struct Case {
        const char* what;
        std::function<void(QList<AgentRow>&)> change;
    };
    // Row 4 has proj1 and the folder dir0, so dropping its project must move it to dir0 and not
    // leave it under the kept name. Row 5 shares the part of row 0, and giving it proj0 must not
    // move row 0 along.
    const Case cases[] = {
        {"nothing changed", [](QList<AgentRow>&) {}},
        {"a project edited", [](QList<AgentRow>& rows) { rows[2].edit().project = QStringLiteral("aaa"); }},
        {"a project dropped, its folder left", [](QList<AgentRow>& rows) { rows[4].edit().project.reset(); }},
        {"a folder changed and kept again",
            [&lasting](QList<AgentRow>& rows) { rows[3].setLasting(lasting({}, QStringLiteral("/w/zzz"))); }},
        {"a project given to a row sharing another's part",
            [&lasting](QList<AgentRow>& rows) { rows[5].setLasting(lasting(QStringLiteral("proj0"), {})); }},
        {"a kind changed", [](QList<AgentRow>& rows) { rows[6].kind = AgentKind::gemini; }},
        {"a custom kind named like a built-in one",
            [](QList<AgentRow>& rows) { rows[7].kind = AgentKind::custom(QStringLiteral("Codex")); }},
    };
    // Rebuilds each row and writes the lasting part through edit(), which leaves no project kept,
    // so the plan has to work it out again. It copies just the fields that make() sets; a field
    // added there is needed here too.
    const auto afresh = [](QList<AgentRow> rows) {
        for (AgentRow& r : rows) {
            AgentRow made;
            made.pid = r.pid;
            made.startSec = r.startSec;
            made.status = r.status;
            made.kind = r.kind;
            made.edit() = r.lasting();
            r = made;
        }
        return rows;
    };
    for (const Case& c : cases) {
        // A copy for each case keeps one change from reaching the next. The copied rows go on
        // sharing their parts with base until they are changed.
        QList<AgentRow> rows = base;
        c.change(rows);
        EXPECT_EQ(describe(plan(rows)), describe(plan(afresh(rows)))) << c.what;
        EXPECT_EQ(pids(plan(rows).matchingAgents()), pids(plan(afresh(rows)).matchingAgents())) << c.what;
    }
    EXPECT_EQ(describe(plan(manyProjects)), describe(plan(afresh(manyProjects))));
    EXPECT_EQ(pids(plan(manyProjects).matchingAgents()), pids(plan(afresh(manyProjects)).matchingAgents()));
}
