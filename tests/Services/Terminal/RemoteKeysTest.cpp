/*
 * Runs the key terminals for Zellij, WezTerm, kitty and Orca against small shell scripts in place
 * of their tools, and checks the arguments, the standard input and the results. The agent is cat
 * in a private tmux pane, so its pid, start second and tty are real while the tool's answers are
 * made up. Several scripts print files that lie beside them, which lets a test change an answer
 * between two calls. The last two tests call OrcaCLI directly and need no agent.
 */
#include "Services/Agents/OrcaCLI.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/KittyKeys.h"
#include "Services/Terminal/OrcaKeys.h"
#include "Services/Terminal/WezTermKeys.h"
#include "Services/Terminal/ZellijKeys.h"
#include "Support/PortsFakeTool.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

const QString handle = QStringLiteral("term_0f8fad5b-d9cb-469f-a165-70867728950e");

// A fake command-line tool that records each call's arguments (one line per
// call, each argument followed by "|") and its standard input, then runs
// `body`.
struct Fake {
    // Must stay the first member: log and input are built from it, and members are initialised in
    // the order they are declared.
    test::TempHome home;
    QString path;
    QString log = home.file(QStringLiteral("calls"));
    QString input = home.file(QStringLiteral("input"));

    // The call is logged before the body runs, so a tool that fails or hangs still leaves its
    // line. The script's cat reads to the end of its input, so the body starts only once standard
    // input is closed.
    explicit Fake(const QByteArray& body)
    {
        path = test::writeFakeTool(home.path(), QStringLiteral("tool"),
            QStringLiteral("for a in \"$@\"; do printf '%s|' \"$a\"; done >> '%1'; echo >> '%1'\n"
                           "cat > '%2'\n")
                    .arg(log, input)
                    .toUtf8()
                + body);
    }
    // Writes a file the body can print.
    QString file(const QString& name, const QByteArray& contents) const
    {
        // The scripts find this file through the directory of $0. Writing the same name again
        // changes the next answer.
        home.write(name, contents);
        return home.file(name);
    }
    // Empty if the tool never ran, because the log doesn't exist then. The log is never cleared,
    // so later checks skip earlier calls or compare counts.
    QStringList calls() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              : QStringList {};
    }
    // Each call overwrites the file, so a call without input leaves it empty.
    QByteArray stdinOfLastCall() const
    {
        QFile file(input);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// An agent that holds a terminal: a program in a private tmux pane.
struct Agent {
    // Declared before pane, whose initialiser uses it.
    test::TmuxServer tmux;
    std::optional<test::TmuxServer::Pane> pane = tmux.isUsable() ? tmux.start({QStringLiteral("/bin/cat")}) : std::nullopt;
};

} // namespace

TEST(RemoteKeysTest, ZellijWritesBytesToThePaneOnceItsVersionTakesPanes)
{
    Agent agent;
    if (!agent.pane)
        GTEST_SKIP() << "tmux is not installed";
    // For an action the arguments are --session, the name, action and then the action's own name,
    // so $4 tells a screen dump from a write.
    Fake zellij("case \"$1\" in --version) cat \"$(dirname \"$0\")/version\" ;; *) if [ \"$4\" = dump-screen ]; then echo 'the screen'; fi ;; esac\n");
    zellij.file(QStringLiteral("version"), "zellij 0.43.1\n");
    // Builds a new object each time, because one that has learned its version doesn't ask again.
    const auto make = [&] {
        return ZellijKeys(zellij.path, QStringLiteral("calm-fox"), QStringLiteral("2"), agent.pane->tty,
            agent.pane->process, KeyTerminals::runner(5s));
    };

    // Too old: no pane ids; the answer is kept.
    ZellijKeys old = make();
    EXPECT_FALSE(old.send(QStringLiteral("1")));
    EXPECT_FALSE(old.screen());
    EXPECT_EQ(zellij.calls(), QStringList {"--version|"});

    // A version text without numbers is asked again.
    zellij.file(QStringLiteral("version"), "zellij nightly\n");
    ZellijKeys unknown = make();
    EXPECT_FALSE(unknown.send(QStringLiteral("1")));
    zellij.file(QStringLiteral("version"), "zellij 0.44.0\n");
    // Free text is typed without its control characters.
    EXPECT_TRUE(unknown.send(QStringLiteral("ab\r")));
    EXPECT_EQ(unknown.screen(), QStringLiteral("the screen\n"));
    // mid(1) leaves out the version call of the old object. The first of the two remaining version
    // calls got no number and the second got 0.44.0, after which neither send() nor screen() asks
    // again. 97 and 98 are the bytes of "ab"; the \r was dropped.
    EXPECT_EQ(zellij.calls().mid(1), QStringList({"--version|", "--version|",
        "--session|calm-fox|action|write|--pane-id|terminal_2|97|98|",
        "--session|calm-fox|action|dump-screen|--pane-id|terminal_2|"}));

    // An invalid session runs nothing.
    ZellijKeys bad(zellij.path, QStringLiteral("a b"), QStringLiteral("2"), agent.pane->tty, agent.pane->process,
        KeyTerminals::runner(5s));
    const qsizetype before = zellij.calls().size();
    EXPECT_FALSE(bad.send(QStringLiteral("1")));
    EXPECT_EQ(zellij.calls().size(), before);
}

TEST(RemoteKeysTest, WezTermNeedsThePaneAloneOnTheAgentsTty)
{
    Agent agent;
    if (!agent.pane)
        GTEST_SKIP() << "tmux is not installed";
    // send-text matches no branch, so it prints nothing and exits with 0, which counts as success.
    Fake wezterm("case \"$2\" in list) cat \"$(dirname \"$0\")/panes\" ;; get-text) echo 'pane text' ;; esac\n");
    const QString tty = agent.pane->tty;
    wezterm.file(QStringLiteral("panes"),
        QStringLiteral(R"([{"pane_id": 4, "tty_name": "%1"}, {"pane_id": 5, "tty_name": "/dev/pts/999"}])")
            .arg(tty)
            .toUtf8());
    WezTermKeys keys(wezterm.path, QStringLiteral("4"), tty, agent.pane->process, KeyTerminals::runner(5s));
    EXPECT_EQ(keys.screen(), QStringLiteral("pane text\n"));
    EXPECT_TRUE(keys.send(QStringLiteral("-yes\x1b[201~")));
    // The text goes through standard input, where a leading dash can't be taken for an option. The
    // paste end marker has been removed.
    EXPECT_EQ(wezterm.stdinOfLastCall(), "-yes");
    // The panes are listed again before each read and each send, so the same object notices when
    // the list changes below.
    EXPECT_EQ(wezterm.calls(), QStringList({"cli|list|--format|json|", "cli|get-text|--pane-id|4|",
        "cli|list|--format|json|", "cli|send-text|--no-paste|--pane-id|4|"}));

    // Two panes on the agent's tty, or the wrong pane: not ready.
    wezterm.file(QStringLiteral("panes"),
        QStringLiteral(R"([{"pane_id": 4, "tty_name": "%1"}, {"pane_id": 5, "tty_name": "%1"}])").arg(tty).toUtf8());
    EXPECT_FALSE(keys.send(QStringLiteral("1")));
    wezterm.file(QStringLiteral("panes"), QStringLiteral(R"([{"pane_id": 6, "tty_name": "%1"}])").arg(tty).toUtf8());
    EXPECT_FALSE(keys.screen());
    wezterm.file(QStringLiteral("panes"), "not json");
    EXPECT_FALSE(keys.screen());
}

TEST(RemoteKeysTest, ToolsThatFailOrHangGiveNothing)
{
    Agent agent;
    if (!agent.pane)
        GTEST_SKIP() << "tmux is not installed";
    Fake failing("exit 3\n");
    // exec puts sleep in the shell's own process, so stopping the tool leaves no sleeping child
    // behind.
    Fake hanging("exec sleep 30\n");
    for (const Fake* tool : {&failing, &hanging}) {
        // Far shorter than the 30 seconds of sleep, so a hanging tool is given up on by the time
        // limit and not by its own end.
        const CommandRunner run = KeyTerminals::runner(500ms);
        ZellijKeys zellij(tool->path, QStringLiteral("s"), QStringLiteral("1"), agent.pane->tty, agent.pane->process, run);
        WezTermKeys wezterm(tool->path, QStringLiteral("1"), agent.pane->tty, agent.pane->process, run);
        KittyKeys kitty(tool->path, QStringLiteral("unix:/tmp/kitty"), QStringLiteral("1"), agent.pane->tty,
            agent.pane->process, run);
        OrcaKeys orca(tool->path, handle, agent.pane->tty, agent.pane->process, run);
        for (KeyTerminal* keys : std::initializer_list<KeyTerminal*> {&zellij, &wezterm, &kitty, &orca}) {
            EXPECT_FALSE(keys->screen());
            EXPECT_FALSE(keys->send(QStringLiteral("1")));
        }
    }
}

TEST(RemoteKeysTest, KittyTypesOnlyWhileTheAgentIsTheWindowsForegroundProgram)
{
    Agent agent;
    if (!agent.pane)
        GTEST_SKIP() << "tmux is not installed";
    // The arguments begin with @, --to and the address, so the command is the fourth.
    Fake kitty("case \"$4\" in ls) cat \"$(dirname \"$0\")/windows\" ;; get-text) echo 'kitty text' ;; esac\n");
    // Describes a single window, id 7, with the given pid as its only foreground process.
    const auto windows = [&](qint32 foreground) {
        kitty.file(QStringLiteral("windows"),
            QStringLiteral(R"([{"tabs": [{"windows": [{"id": 7, "foreground_processes": [{"pid": %1}]}]}]}])")
                .arg(foreground)
                .toUtf8());
    };
    windows(agent.pane->process.pid);
    KittyKeys keys(kitty.path, QStringLiteral("unix:/tmp/kitty-1"), QStringLiteral("7"), agent.pane->tty,
        agent.pane->process, KeyTerminals::runner(5s));
    EXPECT_EQ(keys.screen(), QStringLiteral("kitty text\n"));
    EXPECT_TRUE(keys.send(QStringLiteral("2\r")));
    // The \r reaches the tool here, while the one after "ab" in the Zellij test is dropped.
    EXPECT_EQ(kitty.stdinOfLastCall(), "2\r");
    EXPECT_EQ(kitty.calls(), QStringList({"@|--to|unix:/tmp/kitty-1|ls|--match|id:7|",
        "@|--to|unix:/tmp/kitty-1|get-text|--match|id:7|", "@|--to|unix:/tmp/kitty-1|ls|--match|id:7|",
        "@|--to|unix:/tmp/kitty-1|send-text|--match|id:7|--stdin|"}));

    // The agent's shell is in the window, but another program in its foreground.
    windows(agent.pane->process.pid + 100000);
    EXPECT_FALSE(keys.send(QStringLiteral("1")));
    // An address that is not a Unix socket runs nothing.
    KittyKeys tcp(kitty.path, QStringLiteral("tcp:127.0.0.1:5000"), QStringLiteral("7"), agent.pane->tty,
        agent.pane->process, KeyTerminals::runner(5s));
    // Taken after the earlier calls, since the log still holds them. An unchanged count proves
    // that the address was refused before the tool was run.
    const qsizetype before = kitty.calls().size();
    EXPECT_FALSE(tcp.screen());
    EXPECT_EQ(kitty.calls().size(), before);
}

TEST(RemoteKeysTest, OrcaReadsTheRenderedScreenAndSendsTextJoinedToItsOption)
{
    Agent agent;
    if (!agent.pane)
        GTEST_SKIP() << "tmux is not installed";
    Fake orca("case \"$2\" in read) cat \"$(dirname \"$0\")/read\" ;; send) echo '{\"ok\": true}' ;; esac\n");
    orca.file(QStringLiteral("read"),
        R"({"ok": true, "result": {"terminal": {"source": "screen", "tail": ["one", "two"]}}})");
    OrcaKeys keys(orca.path, handle, agent.pane->tty, agent.pane->process, KeyTerminals::runner(5s));
    EXPECT_EQ(keys.screen(), QStringLiteral("one\ntwo"));
    // Joined to --text= this stays plain text; as an argument of its own it would look like an
    // option.
    EXPECT_TRUE(keys.send(QStringLiteral("--help")));
    EXPECT_EQ(orca.calls(),
        QStringList({"terminal|read|--terminal|" + handle + "|--screen|--limit|80|--json|",
            "terminal|send|--terminal|" + handle + "|--text=--help|--json|"}));
}

TEST(RemoteKeysTest, OrcaRepliesAreReadLeniently)
{
    struct Case {
        QByteArray json;
        int status;
        std::optional<QString> error;
    };
    const QString fallback = QStringLiteral("Orca couldn't send the reply");
    // Success needs both ok as a JSON true and exit status 0; the string "true" is not enough. An
    // error code is added in brackets, so not_found gives "Orca couldn't send the reply
    // (not_found)".
    const QList<Case> cases {
        {R"({"ok": true})", 0, std::nullopt},
        {R"({"ok": true})", 1, fallback},
        {R"({"ok": false, "error": {"code": "not_found"}})", 0, fallback + QStringLiteral(" (not_found)")},
        {"not json", 0, fallback},
        {R"({"ok": "true"})", 0, fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrcaCLI::error(c.json, c.status, fallback), c.error) << c.json.toStdString();

    // One reply for two readers: screen() accepts lines from the scrollback, while
    // renderedScreen() refuses them because they may not be what the terminal shows now.
    const QByteArray scrollback = R"({"ok": true, "result": {"terminal": {"source": "scrollback", "tail": ["a", "b"]}}})";
    EXPECT_EQ(OrcaCLI::screen(scrollback), QStringLiteral("a\nb"));
    EXPECT_FALSE(OrcaCLI::renderedScreen(scrollback));
    EXPECT_FALSE(OrcaCLI::screen(R"({"result": {"terminal": {"tail": ["a", 1]}}})"));
    EXPECT_FALSE(OrcaCLI::renderedScreen(R"({"ok": false, "result": {"terminal": {"source": "screen", "tail": []}}})"));
}

TEST(RemoteKeysTest, OrcaToolCommandsAndTheirFailureTexts)
{
    // The refused send still exits with 0, so the failure can only be seen in the JSON.
    Fake orca("case \"$2\" in send) echo '{\"ok\": false, \"error\": {\"code\": \"not_found\"}}' ;; switch) echo '{\"ok\": true}' ;; esac\n");
    EXPECT_EQ(OrcaCLI::send(orca.path, handle, QStringLiteral("hi"), true),
        QStringLiteral("Orca couldn't send the reply (not_found)"));
    // The last argument decides whether --enter is part of the command, as the two recorded send
    // lines show.
    EXPECT_EQ(OrcaCLI::send(orca.path, handle, QStringLiteral("hi"), false),
        QStringLiteral("Orca couldn't send the reply (not_found)"));
    EXPECT_EQ(OrcaCLI::switchTerminal(orca.path, handle), std::nullopt);
    EXPECT_EQ(orca.calls(), QStringList({"terminal|send|--terminal|" + handle + "|--text=hi|--enter|--json|",
        "terminal|send|--terminal|" + handle + "|--text=hi|--json|", "terminal|switch|--terminal|" + handle + "|--json|"}));
    EXPECT_EQ(OrcaCLI::send(orca.path, QStringLiteral("term_x"), QStringLiteral("hi"), false),
        QStringLiteral("Invalid terminal handle"));
    // A program that can't be started has its own text, apart from the one for a refused command.
    EXPECT_EQ(OrcaCLI::switchTerminal(orca.home.file(QStringLiteral("missing")), handle),
        QStringLiteral("Couldn't run the orca CLI"));
}
