#include "Services/Processes/ProcessTable.h"

#include "Platform/ProcFs.h"
#include "Services/Processes/ProcessInspector.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pomarel;
using test::SpawnedGroup;

namespace {

ProcessEntry makeEntry(qint32 pid, qint32 ppid, const QString& name = QStringLiteral("p"))
{
    ProcessEntry e;
    e.pid = pid;
    e.ppid = ppid;
    e.pgid = pid;
    e.name = name;
    return e;
}

// A literal with its embedded NUL bytes (and without the terminating one).
template <std::size_t N> QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// The children of `pid` in a fresh snapshot, once there are `count` of them.
QList<qint32> waitForChildren(qint32 pid, qsizetype count)
{
    QList<qint32> kids;
    test::eventually([&] {
        kids = ProcessTable::snapshot().children.value(pid);
        return kids.size() >= count;
    });
    return kids;
}

} // namespace

TEST(ProcessTableTest, SnapshotOfARealTree)
{
    const quint64 before = quint64(std::time(nullptr));
    // sh -> sh -> sleep; the trailing "exit" keeps each shell from replacing
    // itself with its last command.
    SpawnedGroup tree({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("/bin/sh -c '/bin/sleep 300; exit 0'; exit 0")},
        {{QStringLiteral("TMUX_PANE"), QStringLiteral("%7")}, {QStringLiteral("POMAREL_TEST_EMPTY"), QString()}});
    const quint64 after = quint64(std::time(nullptr));
    ASSERT_TRUE(tree.started());
    const qint32 outer = tree.pid();
    const QList<qint32> innerList = waitForChildren(outer, 1);
    ASSERT_EQ(innerList.size(), 1);
    const qint32 inner = innerList.first();
    const QList<qint32> sleepList = waitForChildren(inner, 1);
    ASSERT_EQ(sleepList.size(), 1);
    const qint32 sleeper = sleepList.first();

    // A child is listed from its fork on, under its parent's name until its
    // exec. Its new name shows while exec is still setting the program up
    // (its arguments not yet in place), so the table is taken once sleep
    // sleeps.
    ProcessTable table;
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        const auto stat = ProcFs::readStat(sleeper);
        return table.entry(sleeper) && table.entry(sleeper)->name == QLatin1String("sleep") && stat
            && stat->state == 'S';
    }));
    const ProcessEntry* top = table.entry(outer);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "sh");
    EXPECT_EQ(top->ppid, ::getpid());
    EXPECT_EQ(top->pgid, outer);
    EXPECT_EQ(top->uid, ::geteuid());
    EXPECT_GE(top->startSec + 1, before);
    EXPECT_LE(top->startSec, after + 1);
    EXPECT_EQ(top->startSec, ProcFs::startSecFromTicks(top->startTicks));
    EXPECT_EQ(table.entry(inner)->name, "sh");
    ASSERT_TRUE(table.entry(sleeper));
    EXPECT_EQ(table.entry(sleeper)->name, "sleep");
    EXPECT_EQ(table.entry(sleeper)->pgid, outer);

    EXPECT_EQ(table.descendants(outer), (QList<qint32> {inner, sleeper}));
    const QList<qint32> up = table.ancestors(sleeper);
    ASSERT_GE(up.size(), 3);
    EXPECT_EQ(up.mid(0, 3), (QList<qint32> {inner, outer, ::getpid()}));
    EXPECT_FALSE(up.contains(1));

    const auto args = ProcessInspector::processArguments(sleeper,
        {QStringLiteral("TMUX_PANE"), QStringLiteral("POMAREL_TEST_EMPTY"), QStringLiteral("NOT_SET_ANYWHERE")});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->arguments, (QStringList {QStringLiteral("/bin/sleep"), QStringLiteral("300")}));
    EXPECT_EQ(args->environment.size(), 2);
    EXPECT_EQ(args->environment.value(QStringLiteral("TMUX_PANE")), "%7");
    EXPECT_TRUE(args->environment.contains(QStringLiteral("POMAREL_TEST_EMPTY")));
    // Without keys, nothing of the environment is read.
    EXPECT_TRUE(ProcessInspector::processArguments(sleeper, {})->environment.isEmpty());

    EXPECT_EQ(ProcessInspector::groupMembers(outer), (QList<qint32> {outer, inner, sleeper}));

    tree.kill();
    EXPECT_FALSE(ProcessInspector::processArguments(outer, {}));
    EXPECT_FALSE(ProcessInspector::entry(outer));
    EXPECT_FALSE(ProcessTable::snapshot().entry(outer));
}

TEST(ProcessTableTest, ChainReadUpTheParentsIsTheSnapshotsAncestry)
{
    // A shared Codex app-server (a shell named codex reading the script
    // "app-server" from its folder) runs a tool: sleep.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), folder.filePath(QStringLiteral("codex"))));
    QFile script(folder.filePath(QStringLiteral("app-server")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("/bin/sleep 300; exit 0\n");
    script.close();
    // sh -> sh -> codex -> sleep
    SpawnedGroup tree({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("/bin/sh -c 'cd \"%1\" && ./codex app-server --managed-daemon; exit 0'; exit 0")
            .arg(folder.path())});
    ASSERT_TRUE(tree.started());
    const qint32 outer = tree.pid();
    const QList<qint32> inner = waitForChildren(outer, 1);
    ASSERT_EQ(inner.size(), 1);
    // A snapshot lists the server under pid 1, not under the shell.
    qint32 server = 0;
    ASSERT_TRUE(test::eventually([&] {
        for (const qint32 each : ProcessTable::snapshot().sharedServers) {
            const auto stat = ProcFs::readStat(each);
            if (stat && stat->ppid == inner.first())
                server = each;
        }
        return server != 0;
    }));
    const QList<qint32> tool = waitForChildren(server, 1);
    ASSERT_EQ(tool.size(), 1);

    const ProcessTable table = ProcessTable::snapshot();
    ASSERT_TRUE(table.sharedServers.contains(server));
    const auto keysOf = [&table](QList<qint32> pids) {
        QList<ProcessKey> keys;
        for (const qint32 pid : pids) {
            if (const ProcessEntry* entry = table.entry(pid))
                keys.append(entry->key());
        }
        return keys;
    };
    // The tool's chain ends at the server, as in the snapshot.
    const ProcessTable::Chain underServer = ProcessTable::chainOf(tool.first());
    EXPECT_EQ(underServer.links, keysOf(QList<qint32> {tool.first()} + table.ancestors(tool.first())));
    EXPECT_EQ(underServer.links.size(), 2);
    EXPECT_TRUE(underServer.viaSharedServer);

    // The inner shell's goes on up to the first process, through this one.
    const ProcessTable::Chain full = ProcessTable::chainOf(inner.first());
    EXPECT_EQ(full.links, keysOf(QList<qint32> {inner.first()} + table.ancestors(inner.first())));
    EXPECT_FALSE(full.viaSharedServer);
    ASSERT_GE(full.links.size(), 3);
    EXPECT_EQ(full.links.at(2).pid, ::getpid());
    // It stops after the link asked for: the nearest agent, for a sender.
    const ProcessKey outerKey = table.entry(outer)->key();
    EXPECT_EQ(ProcessTable::chainOf(inner.first(), [&](const ProcessKey& link) { return link == outerKey; }).links,
        full.links.mid(0, 2));

    tree.kill();
    EXPECT_TRUE(ProcessTable::chainOf(outer).links.isEmpty());
    EXPECT_TRUE(ProcessTable::chainOf(0).links.isEmpty());
}

// A child that has ended but is not yet collected by its parent is not in
// the table.
TEST(ProcessTableTest, AnEndedChildNotYetCollectedIsLeftOut)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Not collected yet: the kernel keeps it as a zombie.
    ASSERT_TRUE(test::eventually([&] {
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(child);
        return stat && stat->isZombie();
    }));
    EXPECT_FALSE(ProcessTable::snapshot().entry(child));
    EXPECT_FALSE(ProcessTable::snapshot().children.value(qint32(::getpid())).contains(child));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(ProcessTableTest, NameWithBlanksAndParenthesesIsReadWhole)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("a) (b c"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    SpawnedGroup odd({copy, QStringLiteral("300")});
    ASSERT_TRUE(odd.started());
    const ProcessEntry* entry = nullptr;
    ProcessTable table;
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        entry = table.entry(odd.pid());
        return entry && entry->name == QLatin1String("a) (b c");
    }));
    EXPECT_EQ(entry->ppid, ::getpid());
    EXPECT_EQ(entry->pgid, odd.pid());
}

TEST(ProcessTableTest, ParsesStatFromTheLastParenthesis)
{
    struct Case {
        QByteArray text;
        QByteArray comm;
        char state;
        qint32 ppid, pgid, session, tty;
        quint64 start;
    };
    const QByteArray tail = " 0 0 0 0 11 12 0 0 20 0 1 0 98765 1 2 3\n";
    const Case cases[] = {
        {"42 (sleep) S 7 42 7 34816 42 4194304" + tail, "sleep", 'S', 7, 42, 7, 34816, 98765},
        {"43 (a) (b c) T 1 43 43 0 -1 4194304" + tail, "a) (b c", 'T', 1, 43, 43, 0, 98765},
        {"44 ()) Z 2 0 0 0 -1 4194304" + tail, ")", 'Z', 2, 0, 0, 0, 98765},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        const auto stat = ProcFs::parseStat(c.text.constData(), std::size_t(c.text.size()));
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->ppid, c.ppid);
        EXPECT_EQ(stat->pgid, c.pgid);
        EXPECT_EQ(stat->session, c.session);
        EXPECT_EQ(stat->ttyNr, c.tty);
        EXPECT_EQ(stat->utimeTicks, 11u);
        EXPECT_EQ(stat->stimeTicks, 12u);
        EXPECT_EQ(stat->startTicks, c.start);
    }
    for (const QByteArray& bad : {QByteArray("42 sleep S 1"), QByteArray("42 (x) S 1 2 3"), QByteArray()}) {
        EXPECT_FALSE(ProcFs::parseStat(bad.constData(), std::size_t(bad.size())));
    }
}

TEST(ProcessTableTest, OwnProcessAndFlags)
{
    const ProcessTable table = ProcessTable::snapshot();
    const ProcessEntry* self = table.entry(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_EQ(self->pgid, ::getpgrp());
    EXPECT_EQ(self->uid, ::geteuid());
    EXPECT_EQ(self->isSessionLeader(), ::getsid(0) == ::getpid());
    EXPECT_GT(table.entries.size(), 3);
    EXPECT_FALSE(ProcFs::bootId().isEmpty());
    // A process started in its own group without a terminal.
    SpawnedGroup loose({QStringLiteral("/bin/sleep"), QStringLiteral("300")}, {}, SpawnedGroup::NewSession);
    ProcessTable later;
    ASSERT_TRUE(test::eventually([&] {
        later = ProcessTable::snapshot();
        return later.entry(loose.pid()) && later.entry(loose.pid())->name == QLatin1String("sleep");
    }));
    const ProcessEntry* leader = later.entry(loose.pid());
    EXPECT_TRUE(leader->isSessionLeader());
    EXPECT_FALSE(leader->hasControllingTerminal());
    EXPECT_EQ(leader->ttyDevice, ProcessEntry::NoDevice);
}

TEST(ProcessTableTest, EachProcessHasItsOwnersUid)
{
    if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs root and setpriv to start a process of another user";
    SpawnedGroup other({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
        QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("/bin/sleep"),
        QStringLiteral("300")});
    // The owner is read when the process's file is opened and its name when it
    // is read: a process caught in its exec between the two shows its new name
    // with the old owner. The next snapshot has both.
    ProcessTable table;
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        return table.entry(other.pid()) && table.entry(other.pid())->name == QLatin1String("sleep")
            && table.entry(other.pid())->uid == 65534u;
    })) << "the process run as nobody never showed nobody's uid";
    EXPECT_EQ(table.entry(::getpid())->uid, 0u);
}

TEST(ProcessTableTest, AncestorsAndDescendants)
{
    // 10 -> 20 -> 30 -> 40; 25 has a parent (99) that is missing; 50 is under pid 1.
    const ProcessTable table({makeEntry(10, 1), makeEntry(20, 10), makeEntry(30, 20), makeEntry(40, 30),
                                 makeEntry(31, 20), makeEntry(25, 99), makeEntry(50, 1), makeEntry(20, 50)},
        {});
    EXPECT_EQ(table.entry(20)->ppid, 10); // the first of a duplicated pid wins
    // The parent index says what the entries say, and 0 for a pid not listed.
    EXPECT_EQ(table.parents.size(), table.entries.size());
    for (const ProcessEntry& entry : table.entries)
        EXPECT_EQ(table.parentOf(entry.pid), entry.ppid) << entry.pid;
    EXPECT_EQ(table.parentOf(99), 0);
    EXPECT_EQ(table.ancestors(40), (QList<qint32> {30, 20, 10}));
    EXPECT_EQ(table.ancestors(25), (QList<qint32> {99}));
    EXPECT_TRUE(table.ancestors(50).isEmpty());
    EXPECT_TRUE(table.ancestors(12345).isEmpty());
    EXPECT_EQ(table.descendants(10), (QList<qint32> {20, 30, 31, 40}));
    EXPECT_TRUE(table.descendants(40).isEmpty());
    EXPECT_EQ(table.children.value(20), (QList<qint32> {30, 31}));

    // A cycle in the data neither loops nor lists the root.
    const ProcessTable cycle({makeEntry(5, 7), makeEntry(6, 5), makeEntry(7, 6)}, {});
    EXPECT_EQ(cycle.descendants(5), (QList<qint32> {6, 7}));
    EXPECT_EQ(cycle.ancestors(5), (QList<qint32> {7, 6}));
}

TEST(ProcessTableTest, SharedCodexServerIsReparented)
{
    // An agent (100) started the server (200), which runs a tool (300).
    const ProcessTable table(
        {makeEntry(100, 50), makeEntry(200, 100, QStringLiteral("codex")), makeEntry(300, 200)}, {200});
    EXPECT_EQ(table.entry(200)->ppid, 1);
    EXPECT_EQ(table.parentOf(200), 1);
    EXPECT_EQ(table.ancestors(300), (QList<qint32> {200}));
    EXPECT_TRUE(table.ancestors(200).isEmpty());
    EXPECT_TRUE(table.descendants(100).isEmpty());
    EXPECT_TRUE(table.children.value(1).contains(200));

    const auto args = [](std::initializer_list<const char*> list) {
        QStringList out {QStringLiteral("codex")};
        for (const char* a : list)
            out << QString::fromUtf8(a);
        return out;
    };
    const QString codex = QStringLiteral("codex");
    EXPECT_TRUE(ProcessTable::isSharedServer(codex, args({"app-server", "--listen=unix:///tmp/s"})));
    EXPECT_TRUE(ProcessTable::isSharedServer(codex, args({"app-server", "--managed-daemon"})));
    EXPECT_TRUE(ProcessTable::isSharedServer(codex, args({"app-server", "--listen", "unix:///tmp/s"})));
    EXPECT_FALSE(ProcessTable::isSharedServer(codex, args({"app-server"})));
    EXPECT_FALSE(ProcessTable::isSharedServer(codex, args({"exec", "app-server", "--managed-daemon"})));
    EXPECT_FALSE(ProcessTable::isSharedServer(QStringLiteral("node"), args({"app-server", "--managed-daemon"})));

    // Started by npm's launcher: node runs a script named after the program.
    const QString node = QStringLiteral("node");
    const auto launched = [](std::initializer_list<const char*> list) {
        QStringList out {QStringLiteral("node")};
        for (const char* a : list)
            out << QString::fromUtf8(a);
        return out;
    };
    EXPECT_TRUE(ProcessTable::isSharedServer(
        node, launched({"/home/u/.npm-global/bin/codex", "app-server", "--listen", "unix://"})));
    EXPECT_TRUE(ProcessTable::isSharedServer(
        node, launched({"/p/node_modules/@openai/codex/bin/codex.js", "app-server", "--listen=unix:///tmp/s"})));
    EXPECT_FALSE(ProcessTable::isSharedServer(node, launched({"/p/bin/codex.js", "--remote", "unix:///tmp/s"})));
    EXPECT_FALSE(ProcessTable::isSharedServer(node, launched({"server.js", "app-server", "--listen", "unix://"})));
    EXPECT_FALSE(
        ProcessTable::isSharedServer(QStringLiteral("python3"), launched({"codex", "app-server", "--managed-daemon"})));
}

TEST(ProcessTableTest, ParsesArgumentsAndSelectedEnvironment)
{
    const QSet<QString> keys {QStringLiteral("TMUX"), QStringLiteral("STY"), QStringLiteral("WINDOW")};
    const QByteArray cmdline = bytes("claude\0--resume\0\xff"
                                     "x\0");
    const QByteArray environ = bytes("TMUX=/tmp/a,1,0\0NOEQUALS\0STY=\0TMUX=/tmp/b,2,0\0\0WINDOW=3\0");
    const auto parsed = ProcessInspector::parseProcessArguments(cmdline, environ, keys);
    EXPECT_EQ(parsed.arguments,
        (QStringList {QStringLiteral("claude"), QStringLiteral("--resume"), QStringLiteral("\uFFFDx")}));
    EXPECT_EQ(parsed.environment.value(QStringLiteral("TMUX")), "/tmp/b,2,0"); // the later one wins
    EXPECT_TRUE(parsed.environment.contains(QStringLiteral("STY")));
    EXPECT_TRUE(parsed.environment.value(QStringLiteral("STY")).isEmpty());
    EXPECT_FALSE(parsed.environment.contains(QStringLiteral("WINDOW"))); // after the empty string
    EXPECT_TRUE(ProcessInspector::parseProcessArguments(cmdline, environ, {}).environment.isEmpty());
    EXPECT_EQ(ProcessInspector::terminalEnvironmentKeys.size(), 14);
}

// A table of a few trees holds their processes and nothing else: the roots
// and every descendant, as a snapshot of the machine gives them.
TEST(ProcessTableTest, TreesHoldTheirProcessesOnly)
{
    SpawnedGroup tree({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("/bin/sh -c '/bin/sleep 300 & /bin/sleep 301 & wait' & /bin/sleep 302 & wait")});
    SpawnedGroup other({QStringLiteral("/bin/sleep"), QStringLiteral("303")});
    ASSERT_TRUE(tree.started());
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(test::eventually([&] { return ProcessTable::snapshot().descendants(tree.pid()).size() == 4; }));
    const ProcessTable whole = ProcessTable::snapshot();

    const ProcessTable trees = ProcessTable::ofTrees({tree.pid(), 0, -1});
    QSet<qint32> expected {tree.pid()};
    for (const qint32 pid : whole.descendants(tree.pid()))
        expected.insert(pid);
    EXPECT_EQ(QSet<qint32>(trees.entries.keyBegin(), trees.entries.keyEnd()), expected);
    for (const qint32 pid : expected) {
        EXPECT_EQ(trees.entry(pid)->ppid, whole.entry(pid)->ppid);
        EXPECT_EQ(trees.entry(pid)->key(), whole.entry(pid)->key());
        EXPECT_EQ(trees.entry(pid)->uid, whole.entry(pid)->uid);
    }
    EXPECT_EQ(trees.descendants(tree.pid()), whole.descendants(tree.pid()));
    EXPECT_FALSE(trees.entry(other.pid()));

    // The same tree named twice, or under a root also named, is read once.
    EXPECT_EQ(ProcessTable::ofTrees({tree.pid(), tree.pid(), expected.values().first()}).entries.size(),
        expected.size());
    other.kill();
    EXPECT_TRUE(ProcessTable::ofTrees({other.pid()}).entries.isEmpty());
    EXPECT_TRUE(ProcessTable::ofTrees({}).entries.isEmpty());
}
