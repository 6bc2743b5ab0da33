/*
 * Checks how keys are typed into a GNU screen window and how its picture is read back. One test
 * drives a real session whose window runs cat. Another gives GNUScreenKeys two fake programs, to
 * see the order they are tried in and the exact arguments, with a tmux pane lending it a process
 * that holds a tty. The last feeds GNUScreenText with damaged hardcopies. The first two skip when
 * their tools are missing, and both expect the hardcopy folder to be empty after a read.
 */
#include "Services/Terminal/GNUScreenKeys.h"

#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/GNUScreenText.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/PortsFakeTool.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <csignal>

using namespace pomarel;
using namespace std::chrono_literals;

TEST(GNUScreenKeysTest, ReadsTheWindowThroughAHardcopyAndStuffsKeys)
{
    const std::optional<QString> screen = ToolPaths::find(Tool::Screen);
    if (!screen)
        GTEST_SKIP() << "GNU screen is not installed";
    test::TempHome home;
    const QString screens = home.file(QStringLiteral("screens"));
    const QString copies = home.file(QStringLiteral("copies"));
    ASSERT_TRUE(QDir().mkpath(screens) && QDir().mkpath(copies));
    // GNU screen insists on a socket folder that is private to its user, so the mode is set before
    // the first session starts.
    QFile::setPermissions(screens, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Child processes inherit this, so the session made here and the commands run by GNUScreenKeys
    // meet in the same folder, apart from the user's own sessions.
    qputenv("SCREENDIR", QFile::encodeName(screens));
    const auto unset = qScopeGuard([] { qunsetenv("SCREENDIR"); });
    const QString pidFile = home.file(QStringLiteral("agent.pid"));
    const auto screenRun = [&](const QStringList& arguments) {
        // False both when there is no result at all and when screen exits with an error.
        const auto result = ProcessRunner::run(*screen, arguments, std::nullopt, 5s);
        return result && result->status == 0;
    };
    // The shell writes its own pid and then becomes cat through exec, which keeps the pid. The
    // file therefore names the process that the window ends up running.
    ASSERT_TRUE(screenRun({QStringLiteral("-dmS"), QStringLiteral("agents"), QStringLiteral("/bin/sh"),
        QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec /bin/cat -v").arg(pidFile)}));
    // Declared after the guard that unsets SCREENDIR, so it runs before it. The other way round,
    // quit would look for the session in the wrong folder.
    const auto quit = qScopeGuard(
        [&] { screenRun({QStringLiteral("-S"), QStringLiteral("agents"), QStringLiteral("-X"), QStringLiteral("quit")}); });
    qint32 pid = 0;
    // The file may be missing or still empty, which gives pid 0, and just after the echo the
    // process is still the shell. Waiting for the name "cat" covers all three.
    ASSERT_TRUE(test::eventually([&] {
        QFile file(pidFile);
        pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        const auto stat = pid > 0 ? ProcFs::readStat(pid) : std::nullopt;
        return stat && stat->comm == "cat";
    }));
    const auto stat = ProcFs::readStat(pid);
    const ProcessKey agent {pid, ProcFs::startSecFromTicks(stat->startTicks)};

    // No tty is given here, so the window is tied to the agent by its process alone.
    GNUScreenKeys keys({*screen}, QStringLiteral("agents"), QStringLiteral("0"), std::nullopt, agent,
        KeyTerminals::runner(5s), copies);
    // This terminal takes keys but no free text. "yes\r" is refused as a whole because of its
    // letters, while "42\r" is made of keys only.
    EXPECT_FALSE(keys.takesText());
    EXPECT_FALSE(keys.send(QStringLiteral("yes\r")));
    EXPECT_TRUE(keys.send(QStringLiteral("42\r")));
    // The terminal echoes 42, then cat prints it.
    EXPECT_TRUE(test::eventually([&] {
        const std::optional<QString> text = keys.screen();
        return text && text->count(QStringLiteral("42")) == 2;
    })) << keys.screen().value_or(QStringLiteral("(no screen)")).toStdString();
    // Every read cleans up its private folder.
    EXPECT_TRUE(QDir(copies).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // Once the agent is gone, the window gets nothing and shows nothing.
    screenRun({QStringLiteral("-S"), QStringLiteral("agents"), QStringLiteral("-X"), QStringLiteral("quit")});
    // Quit returns before the process must be gone, so wait for that. Sending earlier could still
    // find a living agent.
    ASSERT_TRUE(test::eventually([&] { return !test::isAlive(pid); }));
    EXPECT_FALSE(keys.send(QStringLiteral("1")));
    EXPECT_FALSE(keys.screen());
}

TEST(GNUScreenKeysTest, TriesEachScreenProgramAndGivesUpOnAChangingHardcopy)
{
    // An agent that holds a terminal of its own: a program in a tmux pane.
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = tmux.start({QStringLiteral("/bin/cat")});
    ASSERT_TRUE(pane);
    test::TempHome home;
    const QString log = home.file(QStringLiteral("calls"));
    // The first program fails; the second writes a hardcopy that changes at
    // every look, however slowly either side runs: a pipe in its place whose
    // writer hands each reader the next number, and waits for that reader to
    // close before it takes the next one.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "needs /usr/bin/python3";
    // Opening a pipe for writing blocks until a reader comes, so the first look gets "1", the next
    // "2" and so on. The non-blocking open fails with ENXIO once the reader has closed, which is
    // the sign to go on. Any other error, such as a deleted pipe, ends the writer.
    home.write(QStringLiteral("hardcopy-writer.py"),
        "import errno, os, sys, time\n"
        "path, number = sys.argv[1], 0\n"
        "while True:\n"
        "    try:\n"
        "        fd = os.open(path, os.O_WRONLY)\n"
        "    except OSError:\n"
        "        sys.exit(0)\n"
        "    number += 1\n"
        "    os.write(fd, b'%d\\n' % number)\n"
        "    os.close(fd)\n"
        "    while True:\n"
        "        try:\n"
        "            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))\n"
        "        except OSError as e:\n"
        "            if e.errno != errno.ENXIO:\n"
        "                sys.exit(0)\n"
        "            break\n"
        "        time.sleep(0.001)\n");
    const QString writer = home.file(QStringLiteral("writer.pid"));
    // Logs its arguments before it fails, so the test can see that it was tried first.
    const QString failing = test::writeFakeTool(home.path(), QStringLiteral("screen-old"),
        QStringLiteral("echo \"old $*\" >> '%1'; exit 1\n").arg(log).toUtf8());
    // In "-S session -p window -X hardcopy path" the command is $6 and the path $7. The writer
    // runs in the background with its output turned away, so the tool can exit at once and the
    // runner is not held up by an open output. Other commands are just logged and succeed.
    const QString changing = test::writeFakeTool(home.path(), QStringLiteral("screen-new"),
        QStringLiteral("echo \"new $*\" >> '%1'\n"
                       "if [ \"$6\" = hardcopy ]; then mkfifo \"$7\" || exit 1\n"
                       "  '%2' '%3' \"$7\" >/dev/null 2>&1 &\n"
                       "  echo $! > '%4'; fi\n")
            .arg(log, python, home.file(QStringLiteral("hardcopy-writer.py")), writer)
            .toUtf8());
    // Once the pipe is gone the writer waits for a reader that never comes.
    const auto stopWriter = qScopeGuard([&writer] {
        QFile file(writer);
        const qint32 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        // A missing or empty file gives 0, and kill with pid 0 would signal the test's whole
        // process group.
        if (pid > 0)
            ::kill(pid, SIGKILL);
    });
    const QString copies = home.file(QStringLiteral("copies"));
    ASSERT_TRUE(QDir().mkpath(copies));
    // A log that does not exist reads as an empty list, which here means that no program ran.
    const auto calls = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              : QStringList {};
    };

    // The programs are tried in list order. This time a tty is given too, and the pane's process
    // does hold it.
    GNUScreenKeys keys({failing, changing}, QStringLiteral("1234.agents"), QStringLiteral("2"), pane->tty,
        pane->process, KeyTerminals::runner(5s), copies, 300ms);
    EXPECT_TRUE(keys.send(QStringLiteral("\r")));
    EXPECT_EQ(calls(), QStringList({"old -S 1234.agents -p 2 -X stuff \r", "new -S 1234.agents -p 2 -X stuff \r"}));

    // Two looks never agree, so the read ends with no screen instead of a picture that may be half
    // written. The folder must be emptied on this path as well.
    EXPECT_FALSE(keys.screen());
    EXPECT_TRUE(QDir(copies).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // Letters, an invalid session or window, or another tty: nothing runs.
    QFile::remove(log);
    EXPECT_FALSE(keys.send(QStringLiteral("y")));
    GNUScreenKeys badSession({changing}, QStringLiteral("a;b"), QStringLiteral("2"), pane->tty, pane->process,
        KeyTerminals::runner(5s), copies);
    // The session and window are valid, but the agent's process holds another tty. That alone must
    // stop both typing and reading.
    GNUScreenKeys otherTty({changing}, QStringLiteral("agents"), QStringLiteral("2"), QStringLiteral("/dev/pts/999999"),
        pane->process, KeyTerminals::runner(5s), copies);
    EXPECT_FALSE(badSession.send(QStringLiteral("1")));
    EXPECT_FALSE(otherTty.send(QStringLiteral("1")));
    EXPECT_FALSE(otherTty.screen());
    EXPECT_EQ(calls(), QStringList {});
}

// The damage follows one pattern: a character is cut down to the low byte of its code point.
// U+276F becomes 0x6F, the letter o, and U+254C becomes 0x4C, the letter L. Since real text has
// these letters too, restoring depends on where they stand.
TEST(GNUScreenTextTest, RepairsHardcopiesWrittenWithoutUTF8)
{
    EXPECT_EQ(GNUScreenText::decode(QStringLiteral("  \u276f 1. Yes").toUtf8()), QStringLiteral("  \u276f 1. Yes"));
    EXPECT_EQ(GNUScreenText::decode(QByteArray("  o 1. Yes\n    2. No")),
        QStringLiteral("  \u276f 1. Yes\n    2. No"));
    // The length is given because the zero byte would otherwise end the string after "a". That
    // byte is what is left of U+2500.
    EXPECT_EQ(GNUScreenText::decode(QByteArray("a\0b", 3)), QStringLiteral("a\u2500b"));
    struct Case {
        QString text;
        QString restored;
    };
    // Nine L's on a line stay letters and ten become dashes; five and five parted by a space count
    // together. An "o" is a cursor mark only at the start of a line, after spaces at most, and
    // either alone or before a number of one or two digits with a dot, so "o 12." changes and "o
    // 123." does not.
    const QList<Case> cases {
        {QString(10, QLatin1Char('L')), QString(10, QChar(0x254c))},
        {QString(9, QLatin1Char('L')), QString(9, QLatin1Char('L'))},
        {QStringLiteral("  LLLLL LLLLL"), QStringLiteral("  ") + QString(5, QChar(0x254c)) + QLatin1Char(' ')
                + QString(5, QChar(0x254c))},
        {QStringLiteral("   o"), QStringLiteral("   \u276f")},
        {QStringLiteral("\u00cf Bash command"), QStringLiteral("\u25cf Bash command")},
        {QStringLiteral(" o 123. Three digits"), QStringLiteral(" o 123. Three digits")},
        {QStringLiteral("o 12. Twelve"), QStringLiteral("\u276f 12. Twelve")},
        {QStringLiteral("\u0002 x \u0014\u0019\u0090\u0092\u0010\u0012"),
            QStringLiteral("\u2502 x \u2714\u2019\u2190\u2192\u2610\u2612")},
        {QStringLiteral("top\no\n\nend"), QStringLiteral("top\n\u276f\n\nend")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GNUScreenText::restore(c.text), c.restored) << c.text.toStdString();
}
