/*
 * Checks how an agent's row is turned into something that can type into its terminal, or into the
 * reason why nothing can. A table of rows goes through the choice with a runner that only counts
 * its calls, which shows that choosing depends on the row and the tool paths and runs no command.
 * Further tests then use the chosen adapters, first where scripts cannot run and last against a
 * real tmux pane. The adapter's check(), not the choice, is what looks at the live terminal.
 */
#include "Services/Phone/PromptTargets.h"

#include "Model/AgentRow.h"
#include "Services/Terminal/AppleTerminalPromptAdapter.h"
#include "Services/Terminal/GhosttyPromptAdapter.h"
#include "Services/Terminal/ITermPromptAdapter.h"
#include "Services/Terminal/OrcaPromptAdapter.h"
#include "Services/Terminal/TmuxPromptAdapter.h"
#include "Support/SpawnedGroup.h"
#include "Support/TmuxServer.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

using Tools = PromptTargets::Tools;
const QString orcaHandle = QStringLiteral("term_0f0e0d0c-0b0a-4909-8807-060504030201");

// A row with all the choice may need. Cases take away or damage one piece at a time, so a refusal
// can be traced to that piece.
AgentRow rowIn(std::optional<TerminalLocator> terminal, std::optional<QString> tty = QStringLiteral("pts/4"),
    std::optional<QString> cwd = QStringLiteral("/home/dev/app"))
{
    AgentRow row;
    row.pid = 4321;
    row.startSec = 1765000000;
    row.edit().terminal = std::move(terminal);
    row.edit().tty = std::move(tty);
    row.edit().cwd = std::move(cwd);
    return row;
}

// What a target is, for comparing: the adapter's type, or the block's wire text.
QString described(const PromptValidator::Target& target)
{
    // A refusal is shown by its wire text and an adapter by a short name, so one string column in
    // the table covers both outcomes.
    if (const auto* block = std::get_if<PromptBlock>(&target))
        return rawValue(*block);
    const PromptAdapter* adapter = std::get<std::shared_ptr<const PromptAdapter>>(target).get();
    if (dynamic_cast<const TmuxPromptAdapter*>(adapter))
        return QStringLiteral("tmux");
    if (dynamic_cast<const OrcaPromptAdapter*>(adapter))
        return QStringLiteral("orca");
    if (dynamic_cast<const AppleTerminalPromptAdapter*>(adapter))
        return QStringLiteral("terminal");
    if (dynamic_cast<const ITermPromptAdapter*>(adapter))
        return QStringLiteral("iterm");
    if (dynamic_cast<const GhosttyPromptAdapter*>(adapter))
        return QStringLiteral("ghostty");
    // An adapter of another type, or a null pointer, ends here and matches no expected value, so
    // it fails its case by name.
    return QStringLiteral("?");
}

} // namespace

// Three outcomes are told apart: an adapter, "no_terminal" when a supported terminal lacks
// something it needs, and "terminal_unsupported" for terminals that cannot be typed into even
// though the tools are installed.
TEST(PromptTargets, EachTerminalGetsItsAdapterOrTheReasonThereIsNone)
{
    const Tools installed {QStringLiteral("/usr/bin/tmux"), QStringLiteral("/opt/Orca/bin/orca")};
    const TerminalLocator tmux = TerminalLocator::Tmux {QStringLiteral("/tmp/tmux-1000/default"), QStringLiteral("%3"),
        std::nullopt};
    // Tmux needs its tool and a well-formed tty, so both a missing tty and "../sda" are refused.
    // Ghostty needs a folder: std::nullopt is no folder and QString() is one that is present but
    // empty, and both must be refused. Empty tools do not matter to Terminal, iTerm or Ghostty.
    const struct {
        const char* name;
        AgentRow row;
        Tools tools;
        QString expected;
    } cases[] = {
        {"no terminal", rowIn(std::nullopt), installed, "no_terminal"},
        {"orca", rowIn(TerminalLocator::Orca {orcaHandle}), installed, "orca"},
        {"orca without its tool", rowIn(TerminalLocator::Orca {orcaHandle}), {installed.tmux, {}}, "no_terminal"},
        {"terminal", rowIn(TerminalLocator::AppleTerminal {"/dev/ttys003"}), {}, "terminal"},
        {"iterm", rowIn(TerminalLocator::ITerm {"/dev/ttys004"}), {}, "iterm"},
        {"tmux", rowIn(tmux), installed, "tmux"},
        {"tmux not installed", rowIn(tmux), {{}, installed.orca}, "no_terminal"},
        {"tmux without the agent's tty", rowIn(tmux, std::nullopt), installed, "no_terminal"},
        {"tmux with a bad tty", rowIn(tmux, QStringLiteral("../sda")), installed, "no_terminal"},
        {"ghostty", rowIn(TerminalLocator::Ghostty {}), {}, "ghostty"},
        {"ghostty without a folder", rowIn(TerminalLocator::Ghostty {}, {}, std::nullopt), {}, "no_terminal"},
        {"ghostty with an empty folder", rowIn(TerminalLocator::Ghostty {}, {}, QString()), {}, "no_terminal"},
        {"screen", rowIn(TerminalLocator::Screen {"s", "1", {}}), installed, "terminal_unsupported"},
        {"zellij", rowIn(TerminalLocator::Zellij {"s", "1", {}}), installed, "terminal_unsupported"},
        {"wezterm", rowIn(TerminalLocator::Wezterm {"1"}), installed, "terminal_unsupported"},
        {"kitty", rowIn(TerminalLocator::Kitty {"1", {}}), installed, "terminal_unsupported"},
        {"app", rowIn(TerminalLocator::App {"Alacritty"}), installed, "terminal_unsupported"},
    };
    int runs = 0;
    for (const auto& c : cases) {
        // Tools are supplied through a function at construction, so each case builds its own
        // PromptTargets. The runner answers with nothing and only counts.
        const PromptTargets targets([tools = c.tools] { return tools; },
            [&runs](const QString&, const QStringList&, const std::optional<QByteArray>&) {
                ++runs;
                return std::optional<ProcessRunner::Result>();
            });
        EXPECT_EQ(described(targets(c.row)), c.expected) << c.name;
    }
    // Choosing builds adapters and runs nothing.
    EXPECT_EQ(runs, 0);
}

TEST(PromptTargets, ScriptedTerminalsSayTheirToolIsMissing)
{
    // No script runner exists here: the adapter is made, and asking it
    // answers why nothing can be typed rather than pretending it could.
    const PromptTargets targets;
    // Each element is wrapped in TerminalLocator because the alternatives are different types and
    // an initializer list needs a single one.
    for (const TerminalLocator& terminal : {TerminalLocator(TerminalLocator::AppleTerminal {"/dev/ttys003"}),
             TerminalLocator(TerminalLocator::ITerm {"/dev/ttys004"}), TerminalLocator(TerminalLocator::Ghostty {})}) {
        const auto target = targets(rowIn(terminal));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const PromptAdapter>>(target));
        const auto& adapter = std::get<std::shared_ptr<const PromptAdapter>>(target);
        // check() gives a value when there is a reason not to type, so having one is the expected
        // result here, and the screen stays unread.
        EXPECT_TRUE(adapter->check().has_value());
        EXPECT_EQ(adapter->screen(), std::nullopt);
    }
}

// Uses the default PromptTargets with the installed tmux, on a server that the test starts itself.
TEST(PromptTargets, TheInstalledTmuxDrivesTheAgentsRealPane)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    // The shell prints a marker and is then replaced by cat, which waits for input. exec keeps the
    // pid, so the recorded process is still the pane's and the pane stays open.
    const auto pane = server.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("echo agent-screen-text; exec /bin/cat")});
    ASSERT_TRUE(pane);
    // mid(5) drops the leading "/dev/", so "/dev/pts/4" becomes "pts/4", the form a row carries.
    AgentRow row = rowIn(TerminalLocator::Tmux {server.socket(), pane->id, std::nullopt}, pane->tty.mid(5));
    // The pane's real pid and start second replace the invented ones from rowIn, because check()
    // compares them with what runs in the pane.
    row.pid = pane->process.pid;
    row.startSec = pane->process.startSec;

    const auto target = PromptTargets()(row);
    ASSERT_EQ(described(target), QStringLiteral("tmux"));
    const auto& adapter = std::get<std::shared_ptr<const PromptAdapter>>(target);
    EXPECT_EQ(adapter->check(), std::nullopt);
    std::optional<QString> screen;
    // The marker may not have been drawn yet on the first read, so the screen is read again until
    // it shows.
    EXPECT_TRUE(test::eventually([&] {
        screen = adapter->screen();
        return screen && screen->contains(QStringLiteral("agent-screen-text"));
    }));

    // Another process's pane is not the agent's.
    row.startSec += 1;
    // With the start one second off, the row names another process. An adapter is still chosen,
    // and it is check() that refuses.
    EXPECT_EQ(std::get<std::shared_ptr<const PromptAdapter>>(PromptTargets()(row))->check(), PromptBlock::noTerminal);
}
