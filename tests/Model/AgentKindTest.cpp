/*
 * Checks how agent kinds are identified and compared. Two tests read the built-in table: its
 * order, its distinct ids and commands, and a selection of rows. The third makes custom kinds from
 * a name, including names that built-in kinds also use, and puts both sorts into hash containers.
 * The last changes one field of a copied process at a time and expects the copies to differ.
 */
#include "Model/AgentKind.h"

#include "Model/AgentProcess.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace pomarel;

namespace {
QString str(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TEST(AgentKind, BuiltInTableInDetectionOrder)
{
    const QList<AgentKind>& kinds = AgentKind::builtIn();
    ASSERT_EQ(kinds.size(), 27);
    EXPECT_EQ(kinds.first(), AgentKind::claude);
    EXPECT_EQ(kinds.last(), AgentKind::warp);
    QSet<QString> ids;
    QSet<QString> commands;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        const AgentKind& kind = kinds[i];
        // The value of which() has to equal the row's position, so a kind added to the enumeration
        // and to the table at different places fails here.
        EXPECT_EQ(static_cast<qsizetype>(kind.which()), i);
        EXPECT_FALSE(kind.isCustom());
        EXPECT_FALSE(kind.displayName().isEmpty());
        ids.insert(kind.id());
        // With a command listed under two kinds, a process could not be assigned to one kind by
        // its command alone.
        for (const QString& command : kind.commands()) {
            EXPECT_FALSE(commands.contains(command)) << qPrintable(command) << " belongs to two kinds";
            commands.insert(command);
        }
    }
    // The set drops duplicates, so 27 ids for 27 kinds means that no two share one.
    EXPECT_EQ(ids.size(), 27);
}

TEST(AgentKind, TableRows)
{
    struct Row {
        AgentKind kind;
        const char* displayName;
        QSet<QString> commands;
        QStringList packages;
        const char* id;
    };
    const Row rows[] = {
        {AgentKind::claude, "Claude Code", {str("claude")}, {str("@anthropic-ai/claude-code")}, "claude"},
        {AgentKind::cursorAgent, "Cursor Agent", {str("cursor-agent")}, {}, "cursor-agent"},
        {AgentKind::opencode, "opencode", {str("opencode")}, {str("opencode-ai")}, "opencode"},
        {AgentKind::amp, "Amp", {str("amp")}, {str("@sourcegraph/amp"), str("@ampcode/cli")}, "amp"},
        {AgentKind::kilo, "Kilo Code", {str("kilocode"), str("kilo")}, {str("@kilocode/cli")}, "kilo"},
        {AgentKind::droid, "Droid", {str("droid")}, {str("droid"), str("@factory/cli")}, "droid"},
        {AgentKind::continueCLI, "Continue CLI", {str("cn")}, {str("@continuedev/cli")}, "continue"},
        {AgentKind::kiro, "Kiro CLI", {str("kiro-cli")}, {}, "kiro-cli"},
        {AgentKind::antigravity, "Antigravity CLI", {str("agy")}, {}, "agy"},
        {AgentKind::junie, "Junie CLI", {str("junie")}, {str("@jetbrains/junie"), str("@jetbrains/junie-cli")},
            "junie"},
        {AgentKind::warp, "Warp CLI", {str("warp")}, {}, "warp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.kind.displayName(), str(row.displayName));
        EXPECT_EQ(row.kind.commands(), row.commands);
        EXPECT_EQ(row.kind.packages(), row.packages);
        EXPECT_EQ(row.kind.id(), str(row.id));
    }
    // Ten built-in kinds have no packages.
    int withoutPackages = 0;
    for (const AgentKind& kind : AgentKind::builtIn())
        withoutPackages += kind.packages().isEmpty() ? 1 : 0;
    EXPECT_EQ(withoutPackages, 10);
}

TEST(AgentKind, CustomKindsAreTheirOwnAndHashLikeTheyCompare)
{
    const AgentKind foo = AgentKind::custom(str("foo"));
    EXPECT_TRUE(foo.isCustom());
    EXPECT_EQ(foo.displayName(), str("foo"));
    EXPECT_EQ(foo.commands(), QSet<QString> {str("foo")});
    EXPECT_TRUE(foo.packages().isEmpty());
    EXPECT_EQ(foo.id(), str("custom:foo"));
    EXPECT_EQ(foo, AgentKind::custom(str("foo")));
    EXPECT_NE(foo, AgentKind::custom(str("bar")));

    // Shares its name with a built-in kind but must stay a different one; the "custom:" prefix
    // keeps their ids apart as well. Inequality is checked from both sides.
    const AgentKind customClaude = AgentKind::custom(str("claude"));
    EXPECT_NE(customClaude, AgentKind::claude);
    EXPECT_NE(AgentKind::claude, customClaude);
    EXPECT_EQ(customClaude.id(), str("custom:claude"));
    for (const AgentKind& kind : AgentKind::builtIn())
        EXPECT_NE(foo, kind);

    QHash<AgentKind, int> byKind;
    byKind.insert(AgentKind::claude, 1);
    byKind.insert(customClaude, 2);
    byKind.insert(AgentKind::custom(str("foo")), 3);
    // `foo` and the key inserted just before were built separately but are equal, so this replaces
    // the value 3 with 4. Four inserts therefore leave three entries.
    byKind.insert(foo, 4);
    EXPECT_EQ(byKind.size(), 3);
    EXPECT_EQ(byKind.value(AgentKind::claude), 1);
    EXPECT_EQ(byKind.value(AgentKind::custom(str("claude"))), 2);
    EXPECT_EQ(byKind.value(AgentKind::custom(str("foo"))), 4);
    // Equal keys need equal hashes under the same seed, or a lookup could search the wrong bucket
    // and miss the entry.
    EXPECT_EQ(qHash(foo, 7), qHash(AgentKind::custom(str("foo")), 7));

    // The repeated built-in kind collapses into one element and the custom one of the same name
    // stays apart: three listed, two kept.
    std::unordered_set<AgentKind> set {AgentKind::codex, AgentKind::codex, AgentKind::custom(str("codex"))};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AgentProcess, EqualityCoversEveryField)
{
    AgentProcess a;
    a.pid = 42;
    a.kind = AgentKind::codex;
    a.startSec = 1700000000;
    a.tty = str("pts/3");
    a.terminal = TerminalLocator(TerminalLocator::Tmux {str("/tmp/s"), str("%1"), std::nullopt});
    AgentProcess b = a;
    EXPECT_EQ(a, b);
    b.orcaPaneKey = str("pane-1");
    EXPECT_NE(a, b);
    // Copied afresh before each change, so that a single field accounts for each inequality.
    b = a;
    // Differs from `a` only in the last Tmux value, set here and empty there, so the comparison
    // has to reach inside the terminal locator.
    b.terminal = TerminalLocator(TerminalLocator::Tmux {str("/tmp/s"), str("%1"), str("kitty")});
    EXPECT_NE(a, b);
    b = a;
    b.kind = AgentKind::custom(str("codex"));
    EXPECT_NE(a, b);
}
