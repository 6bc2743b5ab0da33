/*
 * Checks how a snapshot of processes becomes a list of coding agents. The rules for one process
 * and for team names are tested as tables of cases. The listing then runs over hand-made process
 * tables, with fake readers that count what is read beyond the table. A cache handed from pass to
 * pass is the shared state: the first pass fills it, and a repeat over the same table must give
 * equal agents without reading. The last two tests start real processes and wait until a live
 * snapshot shows them under their final names before they ask the detector.
 */
#include "Services/Agents/AgentDetector.h"

#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessTable.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;

namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

// The user whose agents are asked for in the tests over fixed tables; entries of the other uid
// must be left out.
constexpr quint32 me = 501;
constexpr quint32 someoneElse = 502;

// Makes each process the leader of its own group. The terminal device and the image mark keep
// their defaults, so a test that depends on them sets them itself. The default start second is the
// 1000 in the cache keys checked below.
ProcessEntry process(qint32 pid, qint32 ppid, const char* name, quint32 uid = me, quint64 startSec = 1000)
{
    ProcessEntry entry;
    entry.pid = pid;
    entry.ppid = ppid;
    entry.pgid = pid;
    entry.uid = uid;
    entry.name = str(name);
    entry.startSec = startSec;
    return entry;
}

// Readers over fixed data that count every call, so tests see exactly what
// the detector reads beyond the snapshot.
struct FakeSystem {
    // A pid missing here reads as a path that can't be read, while missing arguments or
    // environments read as empty.
    QHash<qint32, QString> paths;
    QHash<qint32, QStringList> arguments;
    QHash<qint32, QHash<QString, QString>> environments;
    QHash<quint32, QString> ttys;
    int reads = 0;
    // Pids in the order asked, including those whose path turned out to be unreadable.
    QList<qint32> pathReads;
    QList<qint32> environmentReads;

    // The lambdas hold `this`, so the FakeSystem must outlive the readers and stay where it is.
    // The programStart reader is not set here; the test that needs it adds its own.
    AgentDetector::Readers readers()
    {
        AgentDetector::Readers r;
        r.path = [this](qint32 pid) {
            ++reads;
            pathReads.append(pid);
            return paths.contains(pid) ? std::optional<QString>(paths.value(pid)) : std::nullopt;
        };
        r.arguments = [this](qint32 pid) {
            ++reads;
            return arguments.value(pid);
        };
        r.environment = [this](qint32 pid) {
            ++reads;
            environmentReads.append(pid);
            return environments.value(pid);
        };
        r.ttyName = [this](quint32 device) {
            ++reads;
            return ttys.contains(device) ? std::optional<QString>(ttys.value(device)) : std::nullopt;
        };
        return r;
    }
};

// Keeps the order of the list, so comparing the result also checks the sorting by pid.
QList<qint32> pidsOf(const QList<AgentProcess>& agents)
{
    QList<qint32> pids;
    for (const AgentProcess& agent : agents)
        pids.append(agent.pid);
    return pids;
}

} // namespace

TEST(AgentDetector, KindOfOneProcess)
{
    // One process and what must be decided about it. The last two fields say whether the path and
    // the arguments may be looked at, since each such look is a further read from the system.
    struct Case {
        const char* name;
        const char* process;
        std::optional<QString> path;
        QStringList arguments;
        QStringList custom;
        std::optional<AgentKind> expected;
        bool readsPath;
        bool readsArguments;
    };
    const QStringList none;
    const QStringList mybot {str("mybot")};
    const auto node = [](std::initializer_list<const char*> rest) {
        QStringList argv {str("node")};
        for (const char* a : rest)
            argv.append(str(a));
        return argv;
    };
    // Rows often differ in one detail. The name 2.1.3 is a bare version, so the path decides:
    // .../claude/versions/2.1.3 is Claude Code, /opt/tool/versions/2.1.3 is nothing. The name
    // my-company-agen is exactly 15 characters and so may be cut; it begins my-company-agent-cli,
    // so path and arguments are read for the full name, and my-company-agenda is turned down. A
    // shell's arguments are read for custom commands but not for built-in ones, so bash with
    // /x/claude and no custom command reads nothing.
    const Case cases[] = {
        {"by name", "claude", {}, {}, none, AgentKind::claude, false, false},
        {"a second command of a kind", "kilocode", {}, {}, none, AgentKind::kilo, false, false},
        {"cn is Continue", "cn", {}, {}, none, AgentKind::continueCLI, false, false},
        {"Windows-style name", "claude.exe", {}, {}, none, AgentKind::claude, false, false},
        {"node.exe is no interpreter", "node.exe", {}, node({"/x/node_modules/@openai/codex/bin.js"}), none,
            std::nullopt, false, false},
        {"names are case-sensitive", "Claude", {}, {}, none, std::nullopt, false, false},
        {"an ordinary program", "bash", {}, {}, none, std::nullopt, false, false},
        {"versioned Claude Code", "2.1.3", str("/home/u/.local/share/claude/versions/2.1.3"), {}, none,
            AgentKind::claude, true, false},
        {"versioned other program", "2.1.3", str("/opt/tool/versions/2.1.3"), {}, none, std::nullopt, true, false},
        {"versioned without a path", "2.1.3", std::nullopt, {}, none, std::nullopt, true, false},
        {"Arabic-Indic digits are numbers", "\u0662.\u0661", str("/u/claude/versions/x"), {}, none, AgentKind::claude,
            true, false},
        {"npm package", "node", {}, node({"--no-warnings", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}),
            none, AgentKind::claude, false, true},
        {"package name must end at a slash", "node", {}, node({"/x/node_modules/@anthropic-ai/claude-codex/cli.js"}),
            none, std::nullopt, false, true},
        {"script named after a command", "node", {}, node({"/usr/local/bin/cn"}), none, AgentKind::continueCLI, false,
            true},
        {"later script argument with a slash", "bun", {}, {str("bun"), str("run"), str("/opt/gemini.exe")}, none,
            AgentKind::gemini, false, true},
        {"later argument without a slash is no script", "node", {}, node({"--inspect", "codex"}), none, std::nullopt,
            false, true},
        {"python -m aider", "python3", {}, {str("python3"), str("-m"), str("aider")}, none, AgentKind::aider, false,
            true},
        {"interpreter test is lower-cased", "Python3.12", {}, {str("Python3.12"), str("-m"), str("aider")}, none,
            AgentKind::aider, false, true},
        {"deno with a package", "deno", {}, {str("deno"), str("run"), str("npm:/node_modules/@google/gemini-cli/x")},
            none, AgentKind::gemini, false, true},
        {"interpreter running something else", "node", {}, node({"/srv/app/server.js"}), none, std::nullopt, false,
            true},
        {"custom by name", "mybot", {}, {}, mybot, AgentKind::custom(str("mybot")), false, false},
        {"custom script", "node", {}, node({"/opt/bin/mybot"}), mybot, AgentKind::custom(str("mybot")), false, true},
        {"custom script with .exe", "node", {}, node({"mybot.exe"}), mybot, AgentKind::custom(str("mybot")), false,
            true},
        {"built-in wins over an equal custom command", "codex", {}, {}, QStringList {str("codex")}, AgentKind::codex,
            false, false},
        // The kernel keeps 15 characters of a name; the program's full name decides.
        {"long custom command by its executable", "my-company-agen", str("/opt/bin/my-company-agent-cli"), {},
            QStringList {str("my-company-agent-cli")}, AgentKind::custom(str("my-company-agent-cli")), true, true},
        {"long custom command as a script", "my-company-agen", str("/usr/bin/dash"),
            {str("/bin/sh"), str("/home/u/bin/my-company-agent-cli")}, QStringList {str("my-company-agent-cli")},
            AgentKind::custom(str("my-company-agent-cli")), true, true},
        {"another program with the same first 15 characters", "my-company-agen",
            str("/opt/bin/my-company-agenda"), {}, QStringList {str("my-company-agent-cli")}, std::nullopt, true, true},
        {"a cut name beginning no custom command reads nothing", "some-other-prog", {}, {}, mybot, std::nullopt,
            false, false},
        {"built-in script wins over an equal custom command", "node", {}, node({"/bin/codex"}),
            QStringList {str("codex")}, AgentKind::codex, false, true},
        // A script whose "#!" line goes through env runs under the shell's or
        // language's name, with its own path as the first argument.
        {"custom script run by a shell", "bash", {}, {str("bash"), str("/home/u/bin/mybot"), str("--fast")}, mybot,
            AgentKind::custom(str("mybot")), false, true},
        {"custom script run by a versioned language", "perl5.36", {}, {str("perl5.36"), str("./mybot")}, mybot,
            AgentKind::custom(str("mybot")), false, true},
        {"a shell running another script", "sh", {}, {str("sh"), str("/home/u/bin/mybots")}, mybot, std::nullopt,
            false, true},
        {"a shell's command string is no script", "bash", {}, {str("bash"), str("-c"), str("mybot")}, mybot,
            std::nullopt, false, true},
        {"a script of a built-in name is not read for", "bash", {}, {str("bash"), str("/x/claude")}, none,
            std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pathCalls = 0;
        int argumentCalls = 0;
        // Path and arguments are passed as functions, which lets the detector leave out a read
        // whose answer it doesn't need.
        const std::optional<AgentKind> got = AgentDetector::kind(
            str(c.process),
            [&] {
                ++pathCalls;
                return c.path;
            },
            [&] {
                ++argumentCalls;
                return c.arguments;
            },
            c.custom);
        EXPECT_EQ(got, c.expected) << (got ? qPrintable(got->id()) : "none");
        // Counts exactly, so a second read of the same thing fails just as a needless one does.
        EXPECT_EQ(pathCalls, c.readsPath ? 1 : 0);
        EXPECT_EQ(argumentCalls, c.readsArguments ? 1 : 0);
    }
}

TEST(AgentDetector, TeamMember)
{
    const auto member = [](std::initializer_list<const char*> argv) {
        QStringList list;
        for (const char* a : argv)
            list.append(str(a));
        return AgentDetector::teamMember(list);
    };
    // The member's name is the part before the "@"; without one, as in "solo", the whole value is
    // the name.
    EXPECT_EQ(member({"claude", "--agent-id", "researcher@squad"}), str("researcher"));
    EXPECT_EQ(member({"claude", "--agent-id", "solo"}), str("solo"));
    // Leading "@" signs are skipped, so the first non-empty part is taken: "@@lead@x" gives
    // "lead".
    EXPECT_EQ(member({"claude", "--agent-id", "@@lead@x"}), str("lead"));
    // When the flag is repeated, the first one counts.
    EXPECT_EQ(member({"claude", "--agent-id", "a@x", "--agent-id", "b@x"}), str("a"));
    EXPECT_EQ(member({"claude", "--agent-id"}), std::nullopt);
    // Nothing is left once the "@" is skipped, which gives no member rather than an empty name.
    EXPECT_EQ(member({"claude", "--agent-id", "@"}), std::nullopt);
    // The value has to be an argument of its own; the form with "=" is not recognised.
    EXPECT_EQ(member({"claude", "--agent-id=a@x"}), std::nullopt);
}

TEST(AgentDetector, ListsOutermostAgentsOfTheUserSortedByPid)
{
    // launchd-like root 1; a terminal 10 running claude 30, which runs a
    // nested claude 31 and a codex 32; a codex 40 on its own; another user's
    // claude 50; a shared Codex server 60 started by claude 30.
    const ProcessTable table(
        {process(40, 1, "codex"), process(30, 10, "claude"), process(31, 30, "claude"), process(32, 31, "codex"),
            process(10, 1, "kitty"), process(50, 1, "claude", someoneElse), process(60, 30, "codex"),
            process(61, 60, "node")},
        {60});
    FakeSystem system;
    // The name "node" decides nothing, so 61 is a codex only through this script path.
    system.arguments.insert(61, {str("node"), str("/x/node_modules/@openai/codex/bin/codex.js")});
    AgentDetector::Cache cache;
    // 31 and 32 are hidden by claude 30 above them. 61 also has 30 above it, by way of 60, so the
    // search for an outer agent has to end at the shared server; going on past it would hide 61.
    const QList<AgentProcess> agents = AgentDetector::agents(table, me, cache, system.readers(), {});
    // 61 runs under the shared server, which is not an agent, so it counts.
    EXPECT_EQ(pidsOf(agents), (QList<qint32> {30, 40, 61}));
    EXPECT_EQ(agents[0].kind, AgentKind::claude);
    EXPECT_EQ(agents[0].startSec, 1000u);
    EXPECT_EQ(agents[1].kind, AgentKind::codex);
    EXPECT_EQ(agents[2].kind, AgentKind::codex);
    // Every process of the user has an entry; other users and shared servers none.
    EXPECT_EQ(cache.resolved.size(), 6);
    // A key is the pid with its start second. The six entries are 10, 30, 31, 32, 40 and 61: the
    // terminal has one although it is no agent, so that it needn't be decided again.
    EXPECT_FALSE(cache.resolved.contains(ProcessKey {50, 1000}));
    EXPECT_FALSE(cache.resolved.contains(ProcessKey {60, 1000}));

    // Once the outer agent exits, the nested one is listed (its details are
    // gathered only now).
    const ProcessTable later({process(31, 1, "claude"), process(32, 31, "codex"), process(40, 1, "codex")}, {});
    // Forgets the first pass, so that the check below sees the reads of the second alone.
    system.environmentReads.clear();
    EXPECT_EQ(pidsOf(AgentDetector::agents(later, me, cache, system.readers(), {})), (QList<qint32> {31, 40}));
    // 40 was listed before and keeps its details; 32 is still nested, now under 31, so its
    // environment is not needed.
    EXPECT_EQ(system.environmentReads, QList<qint32> {31});
    // The entries of 10, 30 and 61, which are gone from the table, are dropped. Without that the
    // cache would grow with every process that ever ran.
    EXPECT_EQ(cache.resolved.size(), 3);
}

// npm's launcher (node running a script named after the agent) starts the
// agent's program as its child: one agent, whose program is that child; the
// tools below it are its children. An agent started directly has no program
// of its own besides itself, even with an agent of its kind as its child.
TEST(AgentDetector, ALaunchersChildRunningTheSameAgentIsTheAgentsOwnProgram)
{
    // Two trees of similar shape: node 20 with codex 21 and its tool 22, and claude 30 with claude
    // 31. In both, a child is of the same kind as its parent; they differ in whether the parent is
    // an interpreter.
    const ProcessTable table({process(20, 1, "node"), process(21, 20, "codex"), process(22, 21, "bash"),
                                 process(30, 1, "claude"), process(31, 30, "claude")},
        {});
    FakeSystem system;
    // The path has no package folder that names the agent, so the script's own file name, codex,
    // makes 20 an agent.
    system.arguments.insert(20, {str("node"), str("/p/node_modules/.bin/codex"), str("--remote"), str("unix://")});
    AgentDetector::Cache cache;
    const QList<AgentProcess> agents = AgentDetector::agents(table, me, cache, system.readers(), {});
    ASSERT_EQ(pidsOf(agents), (QList<qint32> {20, 30}));
    EXPECT_EQ(agents[0].kind, AgentKind::codex);
    // 21 is nested under 20 and so isn't listed, but its pid is kept here. Its child 22 is not
    // part of the program.
    EXPECT_EQ(agents[0].program, QList<qint32> {21});
    EXPECT_TRUE(agents[1].program.isEmpty());
}

TEST(AgentDetector, GathersDetailsOnceAndTheWarmPassReadsNothing)
{
    ProcessEntry agent = process(100, 90, "claude");
    agent.ttyDevice = 0x8803;
    // Has no terminal device, unlike the other agent, which is why its tty is expected to be
    // empty.
    ProcessEntry inApp = process(200, 190, "codex");
    // The chains upwards are 100, 90, 80 and 200, 190, 180. Process 300 is an interpreter with no
    // arguments to read: that it is no agent must be remembered too, or the warm pass would ask
    // for them again.
    const ProcessTable table(
        {process(80, 1, "ghostty"), process(90, 80, "zsh"), agent, process(180, 1, "Code Helper (Plugin)"),
            process(190, 180, "bash"), inApp, process(300, 1, "node")},
        {});
    FakeSystem system;
    // The host's name comes from the bundle folder, so it is "Ghostty" with a capital and not the
    // process name "ghostty".
    system.paths.insert(80, str("/Applications/Ghostty.app/Contents/MacOS/ghostty"));
    system.ttys.insert(0x8803, str("pts/3"));
    system.arguments.insert(100, {str("claude"), str("--agent-id"), str("researcher@squad")});
    system.environments.insert(100, {{str("TERM_PROGRAM"), str("ghostty")}, {str("ORCA_PANE_KEY"), str("pane-7")}});
    system.environments.insert(200, {{str("TERM_PROGRAM"), str("vscode")}});

    AgentDetector::Cache cache;
    const QList<AgentProcess> agents = AgentDetector::agents(table, me, cache, system.readers(), {});
    ASSERT_EQ(agents.size(), 2);
    // Compared as a whole further down, so fields not set here must still have their defaults in
    // the result, such as an empty program list and no replaced program.
    AgentProcess expected;
    expected.pid = 100;
    expected.kind = AgentKind::claude;
    expected.startSec = 1000;
    expected.tty = str("pts/3");
    expected.host = str("Ghostty");
    expected.teamMember = str("researcher");
    expected.terminal = TerminalLocator(TerminalLocator::Ghostty {});
    expected.orcaPaneKey = str("pane-7");
    EXPECT_EQ(agents[0], expected);
    // The helper's path is unreadable; its name gives the host.
    EXPECT_EQ(agents[1].host, str("Code"));
    // The locator carries the host's name "Code", not the value "vscode" from the environment.
    EXPECT_EQ(agents[1].terminal, TerminalLocator(TerminalLocator::App {str("Code")}));
    EXPECT_FALSE(agents[1].tty);
    // The host walk stops at the first process that names one.
    std::sort(system.pathReads.begin(), system.pathReads.end());
    // Sorted first, since the order of the reads doesn't matter. No pid appears twice, and 300 is
    // missing because the name "node" doesn't call for a path.
    EXPECT_EQ(system.pathReads, (QList<qint32> {80, 90, 100, 180, 190, 200}));

    // The counter covers path, arguments, environment and terminal name, so a single read of one
    // of them in the second pass shows.
    const int readsBefore = system.reads;
    EXPECT_EQ(AgentDetector::agents(table, me, cache, system.readers(), {}), agents);
    EXPECT_EQ(system.reads, readsBefore);
}

// Starting another program keeps a process's pid and start time; its name
// and program image change. A process may also only rename itself.
TEST(AgentDetector, AProcessThatStartsAnotherProgramIsDecidedAgain)
{
    // One process seen twice with the same pid and start second: `before` is its name in the first
    // pass, `after` in the second.
    struct Case {
        const char* name;
        const char* before;
        // Equal marks mean the same program image, and 0 stands for one that can't be read, in
        // which case the name alone has to show the change.
        quint64 imageBefore;
        const char* after;
        quint64 imageAfter;
        QStringList argumentsAfter;
        std::optional<AgentKind> expected;
        bool replaced; // the age is its program's
        bool gathersAgain;
    };
    const QStringList mybot {str("mybot")};
    // The fifth row has mark 1 on both sides: the process only took a new name, so it stays the
    // same agent with its details and its age. In the third row the name stays "node" and only the
    // mark moves from 1 to 2, so comparing names would miss the change.
    const Case cases[] = {
        {"a shell that runs exec claude", "bash", 1, "claude", 2, {}, AgentKind::claude, true, true},
        {"a shell that runs an npm agent", "bash", 1, "node", 2,
            {str("node"), str("/usr/lib/node_modules/@openai/codex/bin/codex.js")}, AgentKind::codex, true, true},
        {"one interpreter running another script", "node", 1, "node", 2, {str("node"), str("/opt/bin/mybot")},
            AgentKind::custom(str("mybot")), true, true},
        {"a name change where the image cannot be read", "bash", 0, "claude", 0, {}, AgentKind::claude, true, true},
        {"an agent that renames itself", "node", 1, "claude", 1, {}, AgentKind::claude, false, false},
        {"an agent that becomes a shell", "claude", 1, "bash", 2, {}, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        // What the first pass reads. Seen as "node", pid 10 is Claude Code by this script; seen as
        // "bash", it is no agent, since a shell's script is compared with custom commands only.
        system.arguments.insert(10, {str("node"), str("/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js")});
        int programStartReads = 0;
        AgentDetector::Readers readers = system.readers();
        // Counted apart from the other reads, because it may be asked for only when the program
        // was replaced. The answer 1500 is easy to tell from the process's own start at 1000.
        readers.programStart = [&](qint32) {
            ++programStartReads;
            return std::optional<quint64>(1500);
        };
        ProcessEntry entry = process(10, 1, c.before);
        entry.imageMark = c.imageBefore;
        AgentDetector::Cache cache;
        // The result is dropped: this pass is here to leave the earlier program's decision in the
        // cache.
        AgentDetector::agents(ProcessTable({entry}, {}), me, cache, readers, mybot);

        // Pid and start second stay as they were, so the cache finds its old entry under the same
        // key and has to notice the change by name or mark.
        entry.name = str(c.after);
        entry.imageMark = c.imageAfter;
        system.arguments.insert(10, c.argumentsAfter);
        // Where the first pass found an agent, its environment has been read already, so the later
        // check compares with this count rather than with zero.
        const int environmentReads = int(system.environmentReads.size());
        const QList<AgentProcess> found = AgentDetector::agents(ProcessTable({entry}, {}), me, cache, readers, mybot);
        // A process that is no longer an agent must vanish from the list, and there is then no
        // element to look at below.
        ASSERT_EQ(found.size(), c.expected ? 1 : 0);
        if (!c.expected)
            continue;
        EXPECT_EQ(found[0].kind, *c.expected);
        // The process's own start is kept even when its program is new, so pid and start second
        // still name the same process.
        EXPECT_EQ(found[0].startSec, 1000u);
        EXPECT_EQ(found[0].programReplaced, c.replaced);
        // Stays 0 when the program was not replaced, in which case its start must not be read
        // either.
        EXPECT_EQ(found[0].programStartSec, c.replaced ? 1500u : 0u);
        EXPECT_EQ(programStartReads, c.replaced ? 1 : 0);
        EXPECT_EQ(system.environmentReads.size() > environmentReads, c.gathersAgain);

        // Decided once for this program: the next pass reads nothing.
        const int reads = system.reads;
        // Comparing whole agents also checks that the replaced flag and the program's age survive
        // into the next pass.
        EXPECT_EQ(AgentDetector::agents(ProcessTable({entry}, {}), me, cache, readers, mybot), found);
        EXPECT_EQ(system.reads, reads);
    }
}

TEST(AgentDetector, CacheFollowsCustomCommandsAndPidReuse)
{
    FakeSystem system;
    system.arguments.insert(10, {str("node"), str("/opt/bin/mybot")});
    system.arguments.insert(11, {str("node"), str("/opt/bin/other")});
    const ProcessTable table({process(10, 1, "node"), process(11, 1, "node")}, {});
    AgentDetector::Cache cache;
    const QStringList custom {str("mybot"), str("other")};
    EXPECT_EQ(pidsOf(AgentDetector::agents(table, me, cache, system.readers(), custom)), (QList<qint32> {10, 11}));
    // The cache remembers the list it was decided with; that is how a later call can tell that its
    // answers are out of date.
    EXPECT_EQ(cache.custom, custom);

    // Only the order changes: every process is decided again.
    int reads = system.reads;
    // The same two commands in another order count as a different list.
    const QStringList reordered {str("other"), str("mybot")};
    EXPECT_EQ(AgentDetector::agents(table, me, cache, system.readers(), reordered).size(), 2);
    EXPECT_GT(system.reads, reads);

    // A smaller list drops the agent it no longer names.
    EXPECT_EQ(pidsOf(AgentDetector::agents(table, me, cache, system.readers(), {str("mybot")})), QList<qint32> {10});

    // Pid 10 reused by a new process: decided afresh, the old entry is gone.
    const ProcessTable reused({process(10, 1, "node", me, 2000), process(11, 1, "node")}, {});
    // The new process at pid 10 runs a script that no command names, so an answer kept from the
    // old one would wrongly list it.
    system.arguments.insert(10, {str("node"), str("server.js")});
    reads = system.reads;
    EXPECT_TRUE(AgentDetector::agents(reused, me, cache, system.readers(), {str("mybot")}).isEmpty());
    // The custom list is the same as in the pass before, so these reads come from the new start
    // second alone.
    EXPECT_GT(system.reads, reads);
    EXPECT_FALSE(cache.resolved.contains(ProcessKey {10, 1000}));
    EXPECT_TRUE(cache.resolved.contains(ProcessKey {10, 2000}));
}

namespace {

// A private tmux server on a socket in a temporary folder, killed with every
// process the test started when it goes out of scope.
class PrivateTmux {
public:
    PrivateTmux(const QString& tmux, const QString& socket)
        : m_tmux(tmux)
        , m_socket(socket)
    { }
    // Runs before the members are destroyed, so run() can still use the program and socket paths.
    ~PrivateTmux()
    {
        for (qint32 pid : m_pids)
            ::kill(pid, SIGKILL);
        run({str("kill-server")});
    }
    // A copy would kill the same processes and the server a second time, or too early, when it
    // goes out of scope.
    PrivateTmux(const PrivateTmux&) = delete;
    PrivateTmux& operator=(const PrivateTmux&) = delete;

    // Runs a tmux command against the server; its standard output, trimmed.
    QString run(const QStringList& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps the private server and its panes from inheriting the marks of a tmux the tests may
        // themselves be running in.
        environment.remove(str("TMUX"));
        environment.remove(str("TMUX_PANE"));
        // tmux starts pane commands with the shell named here, so the result doesn't depend on the
        // developer's own shell.
        environment.insert(str("SHELL"), str("/bin/sh"));
        process.setProcessEnvironment(environment);
        // Reading /dev/null as the configuration keeps the user's tmux settings out.
        process.start(m_tmux, QStringList {str("-S"), m_socket, str("-f"), str("/dev/null")} + arguments);
        // A timeout is not reported here; the caller sees it as output that is missing or short.
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // Takes real pids only. kill() with 0 would signal the test's own process group.
    void killLater(qint32 pid) { m_pids.append(pid); }

private:
    QString m_tmux;
    QString m_socket;
    QList<qint32> m_pids;
};

} // namespace

TEST(AgentDetector, FindsAnAgentInATmuxPaneOfTheLiveSystem)
{
    const std::optional<QString> tmuxPath = ToolPaths::find(Tool::Tmux);
    if (!tmuxPath)
        GTEST_SKIP() << "tmux is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy of sleep named claude is a Claude Code process by its name.
    const QString claude = dir.filePath(str("claude"));
    ASSERT_TRUE(QFile::copy(str("/bin/sleep"), claude));
    QFile::setPermissions(claude, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString socket = dir.filePath(str("sock"));
    // Declared after the folder and so destroyed before it: kill-server still needs the socket
    // that lies inside.
    PrivateTmux tmux(*tmuxPath, socket);
    // The pane's shell starts a nested claude, then becomes the outer one.
    tmux.run({str("new-session"), str("-d"), str("-s"), str("t"), QStringLiteral("%1 301 & exec %1 300").arg(claude)});
    // The pane's pid is its shell's, and exec keeps it, so this is also the pid of the outer
    // claude. A server that didn't start gives fewer than three parts.
    const QStringList pane
        = tmux.run({str("display-message"), str("-p"), str("-t"), str("t"), str("#{pane_id} #{pane_pid} #{pane_tty}")})
              .split(QLatin1Char(' '));
    ASSERT_EQ(pane.size(), 3) << "tmux did not start";
    const qint32 outer = pane[1].toInt();
    tmux.killLater(outer);

    qint32 nested = 0;
    ProcessTable table;
    // Until the shell has run exec, the pane's process still has the shell's name, so the wait
    // asks for both names. `table` keeps the very snapshot that met the condition, and the
    // detector then works on that one.
    const bool started = QTest::qWaitFor(
        [&] {
            table = ProcessTable::snapshot();
            const ProcessEntry* entry = table.entry(outer);
            if (!entry || entry->name != str("claude"))
                return false;
            for (qint32 child : table.children.value(outer)) {
                if (table.entry(child)->name == str("claude"))
                    nested = child;
            }
            return nested != 0;
        },
        10000);
    // Comes before the check that ends the test, so a nested process that was found is killed in
    // any case. The test for 0 keeps kill() away from the test's own process group.
    if (nested)
        tmux.killLater(nested);
    ASSERT_TRUE(started) << "the pane's processes did not appear";

    AgentDetector::Cache cache;
    const QList<AgentProcess> agents
        = AgentDetector::agents(table, ::getuid(), cache, AgentDetector::Readers::live(), {});
    // Looks for one pid because the machine may be running other agents of the same user.
    const auto found
        = std::find_if(agents.cbegin(), agents.cend(), [&](const AgentProcess& a) { return a.pid == outer; });
    ASSERT_NE(found, agents.cend());
    EXPECT_EQ(found->kind, AgentKind::claude);
    EXPECT_EQ(found->startSec, table.entry(outer)->startSec);
    EXPECT_EQ(found->terminal, TerminalLocator(TerminalLocator::Tmux {socket, pane[0], std::nullopt}));
    // For a pane on /dev/pts/4, dropping the first five characters leaves "pts/4".
    EXPECT_EQ(found->tty, pane[2].mid(5)); // without "/dev/"
    EXPECT_FALSE(found->host);
    // Left out of the list because the outer claude is above it, yet the cache must know what it
    // is, so that it can be listed once the outer one exits.
    EXPECT_TRUE(std::none_of(agents.cbegin(), agents.cend(), [&](const AgentProcess& a) { return a.pid == nested; }));
    EXPECT_TRUE(cache.resolved.value(table.entry(nested)->key()).kind == AgentKind::claude);

    // The warm pass over the same snapshot reads nothing beyond it.
    FakeSystem system;
    const QList<AgentProcess> warm = AgentDetector::agents(table, ::getuid(), cache, system.readers(), {});
    EXPECT_EQ(warm, agents);
    EXPECT_EQ(system.reads, 0);
}

// A shell first seen as a shell that then runs `exec` into an agent: the
// agent is listed, and its age is its program's, not the shell's.
TEST(AgentDetector, AShellThatStartsAnAgentInItsPlaceIsListedWithItsProgramsAge)
{
    const QString python = str("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The agent runs a second thread from its start, as agents do.
    const QString agent = dir.filePath(str("mybot"));
    // Has no "#!" line because python3 is started with it as an argument; the process is therefore
    // named python3, and only its arguments lead to "mybot".
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("import threading, time\n"
                 "threading.Thread(target=time.sleep, args=(300,), daemon=True).start()\n"
                 "time.sleep(300)\n");
    // Flushes the text to disk before python reads it.
    script.close();
    const QString go = dir.filePath(str("go"));
    QProcess shell;
    // The "sh" after the script becomes $0, so $1 is the go file, $2 python and $3 the agent.
    // Start times are compared in whole seconds, so the pause of 1.2 puts the two starts in
    // different ones: a shell started at 10.9 runs the agent no earlier than 12.1, which reads as
    // 12 against 10.
    shell.start(str("/bin/sh"),
        {str("-c"), str("while [ ! -e \"$1\" ]; do sleep 0.05; done; sleep 1.2; exec \"$2\" \"$3\""), str("sh"), go,
            python, agent});
    ASSERT_TRUE(shell.waitForStarted(10000));
    const qint32 pid = qint32(shell.processId());
    // Also runs when a failed check ends the test early. After exec the agent has the shell's pid,
    // so killing the shell kills the agent.
    const auto end = qScopeGuard([&] {
        shell.kill();
        shell.waitForFinished(10000);
    });

    const QStringList custom {str("mybot")};
    AgentDetector::Cache cache;
    // Both calls share the cache, so the second has to revise what the first one stored about this
    // pid.
    const auto listed = [&](const ProcessTable& table) {
        const QList<AgentProcess> agents
            = AgentDetector::agents(table, ::getuid(), cache, AgentDetector::Readers::live(), custom);
        const auto found = std::find_if(agents.cbegin(), agents.cend(), [&](const AgentProcess& a) { return a.pid == pid; });
        return found != agents.cend() ? std::optional(*found) : std::nullopt;
    };
    ProcessTable table;
    // Just after the fork the child can still have the test program's name, so this waits for the
    // shell itself.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            table = ProcessTable::snapshot();
            return table.entry(pid) && table.entry(pid)->name == str("sh");
        },
        10000));
    // The arguments already contain the agent's path, but behind -c, which makes them no script.
    // The call also has to come before the go file exists, to record the process as a shell.
    EXPECT_FALSE(listed(table));

    // Creating the empty file ends the shell's loop.
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            table = ProcessTable::snapshot();
            // Exec doesn't change the process's start time, but a thread the new program starts
            // has a later one of its own. The wait therefore also asks for that second thread.
            return table.entry(pid) && table.entry(pid)->name == str("python3")
                && ProcFs::firstOtherThreadStartTicks(pid);
        },
        20000))
        << "the shell did not start the agent";
    const std::optional<AgentProcess> found = listed(table);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, AgentKind::custom(str("mybot")));
    // Still the time the shell was started, taken from the snapshot.
    EXPECT_EQ(found->startSec, table.entry(pid)->startSec);
    EXPECT_TRUE(found->programReplaced);
    // The shell sat over a second before it ran the agent.
    EXPECT_GT(found->programStartSec, found->startSec);
    // An upper limit, so that a wrongly converted time can't pass merely by being late.
    EXPECT_LE(found->programStartSec, quint64(QDateTime::currentSecsSinceEpoch()));
}
