/*
 * Checks which kind of key terminal an agent gets, and how the tools behind it are found.
 * KeyTerminals::resolve is given a made-up AgentRow, the list of all agents, a set of tool paths
 * and a runner, and the result is judged by its dynamic type. The paths are plain values there, so
 * the choice can be tested without those programs. The last two tests look at the search itself,
 * through ToolPaths overrides that are shared by the whole process and must be cleared again.
 */
#include "Model/AgentRow.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/AppleTerminalKeys.h"
#include "Services/Terminal/GNUScreenKeys.h"
#include "Services/Terminal/GhosttyKeys.h"
#include "Services/Terminal/ITermKeys.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/KittyKeys.h"
#include "Services/Terminal/OrcaKeys.h"
#include "Services/Terminal/TmuxKeys.h"
#include "Services/Terminal/WezTermKeys.h"
#include "Services/Terminal/ZellijKeys.h"
#include "Support/PortsFakeTool.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <typeinfo>

using namespace pomarel;

namespace {

// The well-formed handle, "term_" followed by a UUID. The table below also tries "term_x", which
// is refused.
const QString handle = QStringLiteral("term_0f8fad5b-d9cb-469f-a165-70867728950e");

// The defaults describe an agent that nothing speaks against, so a case has to spoil only the one
// value it is about.
AgentRow row(std::optional<TerminalLocator> terminal, std::optional<QString> tty = QStringLiteral("pts/3"),
    AgentKind kind = AgentKind::claude, std::optional<QString> cwd = QStringLiteral("/work/app"), qint32 pid = 100)
{
    AgentRow agent;
    agent.pid = pid;
    agent.startSec = 1700000000;
    agent.kind = kind;
    agent.edit().tty = std::move(tty);
    agent.edit().cwd = std::move(cwd);
    agent.edit().terminal = std::move(terminal);
    return agent;
}

// The type of key terminal made, or "none".
std::string chosen(const std::shared_ptr<KeyTerminal>& terminal)
{
    if (!terminal)
        return "none";
    // typeid looks up the dynamic type through a reference to a polymorphic object; applied to the
    // shared_ptr it would name the pointer class. The match is exact, so a derived class would not
    // pass as its base.
    const KeyTerminal& made = *terminal;
    if (typeid(made) == typeid(TmuxKeys)) return "tmux";
    if (typeid(made) == typeid(GNUScreenKeys)) return "screen";
    if (typeid(made) == typeid(ZellijKeys)) return "zellij";
    if (typeid(made) == typeid(WezTermKeys)) return "wezterm";
    if (typeid(made) == typeid(KittyKeys)) return "kitty";
    if (typeid(made) == typeid(OrcaKeys)) return "orca";
    if (typeid(made) == typeid(AppleTerminalKeys)) return "terminal";
    if (typeid(made) == typeid(ITermKeys)) return "iterm";
    if (typeid(made) == typeid(GhosttyKeys)) return "ghostty";
    // Kept apart from "none", so that a key terminal missing from this list fails a test that
    // expects nothing to be made.
    return "other";
}

} // namespace

TEST(KeyTerminalChoiceTest, PicksTheTerminalsOwnToolOrNothing)
{
    // The paths are handed to resolve as they are. The expected results rest on which fields are
    // set, not on what is installed on the test machine.
    KeyTerminals::Tools all;
    all.orca = QStringLiteral("/opt/Orca/resources/bin/orca");
    all.tmux = QStringLiteral("/usr/bin/tmux");
    all.screen = {QStringLiteral("/usr/bin/screen")};
    all.zellij = QStringLiteral("/usr/bin/zellij");
    all.wezterm = QStringLiteral("/usr/bin/wezterm");
    all.kitty = QStringLiteral("/usr/bin/kitty");
    // With every path unset, this serves the "missing" cases. It also serves Terminal, iTerm and
    // Ghostty, which are chosen without any path from Tools.
    const KeyTerminals::Tools none;

    // These locators are the valid forms: tmux has an absolute socket path and a pane with its
    // percent sign. The bad variants in the table change one part at a time, such as "3" for "%3".
    const TerminalLocator tmux = TerminalLocator::Tmux {QStringLiteral("/tmp/tmux-1000/default"), QStringLiteral("%3"), {}};
    const TerminalLocator screen = TerminalLocator::Screen {QStringLiteral("123.agents"), QStringLiteral("0"), {}};
    const TerminalLocator zellij = TerminalLocator::Zellij {QStringLiteral("calm-fox"), QStringLiteral("2"), {}};
    const TerminalLocator wezterm = TerminalLocator::Wezterm {QStringLiteral("4")};
    const TerminalLocator kitty = TerminalLocator::Kitty {QStringLiteral("1"), QStringLiteral("unix:/tmp/kitty")};
    const TerminalLocator orca = TerminalLocator::Orca {handle};

    struct Case {
        const char* what;
        AgentRow agent;
        KeyTerminals::Tools tools;
        std::string expected;
    };
    // The needs differ by terminal. Without a tty tmux and WezTerm give nothing, while screen is
    // still made; kitty needs its socket. The tty "pts/../3" is refused because it is no plain
    // device name. The last case passes QString(), an optional that does hold a value, and an
    // empty folder must count like none.
    const QList<Case> cases {
        {"no locator", row(std::nullopt), all, "none"},
        {"tmux", row(tmux), all, "tmux"},
        {"tmux missing", row(tmux), none, "none"},
        {"tmux without a tty", row(tmux, std::nullopt), all, "none"},
        {"tmux with an invalid tty", row(tmux, QStringLiteral("pts/../3")), all, "none"},
        {"tmux with a relative socket",
            row(TerminalLocator::Tmux {QStringLiteral("tmp/s"), QStringLiteral("%3"), {}}), all, "none"},
        {"tmux with a bad pane", row(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("3"), {}}), all,
            "none"},
        {"screen", row(screen), all, "screen"},
        {"screen without a tty", row(screen, std::nullopt), all, "screen"},
        {"screen missing", row(screen), none, "none"},
        {"zellij", row(zellij), all, "zellij"},
        {"zellij missing", row(zellij), none, "none"},
        {"wezterm", row(wezterm), all, "wezterm"},
        {"wezterm missing", row(wezterm), none, "none"},
        {"wezterm without a tty", row(wezterm, std::nullopt), all, "none"},
        {"kitty", row(kitty), all, "kitty"},
        {"kitty missing", row(kitty), none, "none"},
        {"kitty without a socket", row(TerminalLocator::Kitty {QStringLiteral("1"), std::nullopt}), all, "none"},
        {"orca", row(orca), all, "orca"},
        {"orca missing", row(orca), none, "none"},
        {"orca with a bad handle", row(TerminalLocator::Orca {QStringLiteral("term_x")}), all, "none"},
        {"terminal", row(TerminalLocator::AppleTerminal {QStringLiteral("/dev/ttys003")}), none, "terminal"},
        {"iterm", row(TerminalLocator::ITerm {QStringLiteral("/dev/ttys003")}), none, "iterm"},
        {"an app known by name", row(TerminalLocator::App {QStringLiteral("xterm")}), all, "none"},
        {"ghostty", row(TerminalLocator::Ghostty {}), none, "ghostty"},
        {"ghostty for codex", row(TerminalLocator::Ghostty {}, QStringLiteral("pts/3"), AgentKind::codex), none, "none"},
        {"ghostty without a folder", row(TerminalLocator::Ghostty {}, QStringLiteral("pts/3"), AgentKind::claude, QString()),
            none, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen(KeyTerminals::resolve(c.agent, {c.agent}, c.tools, KeyTerminals::runner())), c.expected)
            << c.what;
}

// A Ghostty locator carries nothing that tells one window from another, so the working folder has
// to identify the agent. Two Claude Code agents in one folder cannot be told apart, and typing
// could reach the wrong one.
TEST(KeyTerminalChoiceTest, GhosttyNeedsTheOnlyClaudeCodeAgentInItsFolder)
{
    const KeyTerminals::Tools none;
    const TerminalLocator ghostty = TerminalLocator::Ghostty {};
    const AgentRow first = row(ghostty, QStringLiteral("pts/3"), AgentKind::claude, QStringLiteral("/work/app"), 100);
    const AgentRow sameFolder = row(ghostty, QStringLiteral("pts/4"), AgentKind::claude, QStringLiteral("/work/app"), 101);
    const AgentRow otherFolder = row(ghostty, QStringLiteral("pts/4"), AgentKind::claude, QStringLiteral("/work/b"), 101);
    const AgentRow codexThere = row(ghostty, QStringLiteral("pts/4"), AgentKind::codex, QStringLiteral("/work/app"), 102);
    const auto run = KeyTerminals::runner();
    // Asked from both sides, so that neither the first nor the last agent in the list wins the
    // tie.
    EXPECT_EQ(chosen(KeyTerminals::resolve(first, {first, sameFolder}, none, run)), "none");
    EXPECT_EQ(chosen(KeyTerminals::resolve(sameFolder, {first, sameFolder}, none, run)), "none");
    EXPECT_EQ(chosen(KeyTerminals::resolve(first, {first, otherFolder}, none, run)), "ghostty");
    // Codex in the same folder does not count as a rival, just as a Codex agent gets no Ghostty
    // keys itself.
    EXPECT_EQ(chosen(KeyTerminals::resolve(first, {first, codexThere}, none, run)), "ghostty");
}

TEST(KeyTerminalChoiceTest, FindsToolsOnlyAtTheirFixedPaths)
{
    test::TempHome home;
    // Two folders, because both fake programs must have the same file name, "screen".
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("a"))) && QDir().mkpath(home.file(QStringLiteral("b"))));
    const QString first = test::writeFakeTool(home.file(QStringLiteral("a")), QStringLiteral("screen"), "exit 0\n");
    const QString second = test::writeFakeTool(home.file(QStringLiteral("b")), QStringLiteral("screen"), "exit 0\n");
    const QString kitty = test::writeFakeTool(home.path(), QStringLiteral("kitty"), "exit 0\n");
    // An Orca tool that others may change is not run.
    const QString orca = test::writeFakeTool(home.path(), QStringLiteral("orca"), "exit 0\n");
    QFile::setPermissions(orca, QFile::permissions(orca) | QFile::WriteOther);
    // Screen keeps every program found, in the given order: of first, missing and second, the
    // first and second remain. Kitty has room for one path, so its missing candidate is passed
    // over for the next.
    ToolPaths::setOverride(Tool::Screen, {first, home.file(QStringLiteral("missing/screen")), second});
    ToolPaths::setOverride(Tool::Kitty, {home.file(QStringLiteral("missing/kitty")), kitty});
    ToolPaths::setOverride(Tool::Orca, {orca});
    // An empty list means there is nowhere to look. Without it a tmux or Zellij installed on the
    // test machine could turn up and break the comparison below.
    ToolPaths::setOverride(Tool::Tmux, {});
    ToolPaths::setOverride(Tool::Zellij, {});
    ToolPaths::setOverride(Tool::Wezterm, {home.path()}); // a folder is no tool
    // A guard, so that the overrides are cleared even if an assertion leaves the test early.
    const auto restore = qScopeGuard([] { ToolPaths::clearOverrides(); });

    // The whole struct is compared, so the fields left unset here must be found empty too: tmux,
    // Zellij, WezTerm and, for now, Orca.
    KeyTerminals::Tools expected;
    expected.screen = {first, second};
    expected.kitty = kitty;
    EXPECT_EQ(KeyTerminals::Tools::look(), expected);

    // Only the write bit for others is taken away. That the tool is now found shows the bit alone
    // had kept it out.
    QFile::setPermissions(orca, QFile::permissions(orca) & ~QFile::WriteOther);
    expected.orca = orca;
    EXPECT_EQ(KeyTerminals::Tools::look(), expected);
}

// installed() returns a probe that is kept between calls, while look() searches again each time.
// The override must be in place before the first call, since that result is the one compared
// afterwards.
TEST(KeyTerminalChoiceTest, InstalledToolsAreProbedOnceAMinute)
{
    test::TempHome home;
    const QString screen = test::writeFakeTool(home.path(), QStringLiteral("screen"), "exit 0\n");
    ToolPaths::setOverride(Tool::Screen, {});
    const auto restore = qScopeGuard([] { ToolPaths::clearOverrides(); });
    const KeyTerminals::Tools first = KeyTerminals::Tools::installed();
    EXPECT_TRUE(first.screen.isEmpty());
    // Installed meanwhile: not seen until the probe is a minute old.
    ToolPaths::setOverride(Tool::Screen, {screen});
    EXPECT_EQ(KeyTerminals::Tools::installed(), first);
    // A fresh search sees the new program at once, so it is the kept probe that hides it above.
    EXPECT_EQ(KeyTerminals::Tools::look().screen, QStringList {screen});
}
