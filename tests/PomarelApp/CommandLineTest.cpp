/*
 * Checks which command lines end the program early, and with what status and output. Two tests
 * start the real executable through runProgram, while the third asks CommandLine::settle directly.
 * The status is 0 for help and version, 2 for a refused argument and 1 for a missing display; no
 * value means the program goes on. A TempHome is made before the executable runs, since the child
 * inherits the environment of the test process.
 */
#include "PomarelApp/CommandLine.h"

#include "Support/TempHome.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// A status of -1 can't be mistaken for a real exit code, which on Linux lies between 0 and 255.
struct Ended {
    int status = -1; // -1: crashed, or still running after a minute
    QString out;
    QString err;
};

// Runs the real program with `arguments` in an environment without a
// display (none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM), changed
// by `set`.
Ended runProgram(const QStringList& arguments, const QList<QPair<QString, QString>>& set = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed before `set` is applied, so a caller can put one back, as the display test does with
    // DISPLAY.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath"})
        environment.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : set)
        environment.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(test::pomarelExecutable(), arguments);
    Ended run;
    // Also false when the program couldn't be started; the status then stays -1 and the comparison
    // in the test fails.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to end before its output is read and the QProcess is
        // destroyed.
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        // Taken only after a normal exit, because the exit code means nothing after a crash.
        run.status = process.exitCode();
    }
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Every file and folder under `folder`, sorted.
QStringList everythingIn(const QString& folder)
{
    QStringList paths;
    // Hidden brings in dot folders such as .config, and System brings in sockets and broken links,
    // so these can't appear unnoticed.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    // The iterator promises no order, and two listings are compared as lists.
    paths.sort();
    return paths;
}

} // namespace

// Each of these ends before anything starts: without a display, with a copy
// of Pomarel or without one, nothing is opened or created in the home.
TEST(CommandLineTest, HelpVersionAndUnknownArgumentsEndTheProgramAtOnce)
{
    test::TempHome home;
    const QStringList before = everythingIn(home.path());
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Ended run = runProgram({QString::fromLatin1(option)});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: pomarel"))) << run.out.toStdString();
        // The settings path lies in the temporary home, so the help must print the path in use and
        // not a fixed text.
        for (const QString& part : {QStringLiteral("pomarel://agent-event?e=<start|stop|input>&pid=<pid>"),
                 home.file(QStringLiteral(".config/Pomarel/Pomarel.conf")), QStringLiteral("standard error"),
                 QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("XDG_CONFIG_HOME"),
                 QStringLiteral("CODEX_HOME")})
            EXPECT_TRUE(run.out.contains(part)) << part.toStdString();
        EXPECT_EQ(run.err, QString());
    }

    const Ended version = runProgram({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    // The anchors tie the pattern to the whole output: "Pomarel 1.2.3" with a newline matches,
    // while "Pomarel 1.2" or a line before it doesn't.
    EXPECT_TRUE(version.out.contains(QRegularExpression(QStringLiteral("^Pomarel \\d+\\.\\d+\\.\\d+\\n$"))))
        << version.out.toStdString();

    struct Refused {
        QStringList arguments;
        QString line;
    };
    // The lines are compared in full, newline included. An option and a plain word get different
    // messages, and the argument is quoted as it was typed.
    const QList<Refused> refused = {
        {{QStringLiteral("--frobnicate")},
            QStringLiteral("pomarel: unknown option '--frobnicate' (pomarel --help lists the options)\n")},
        {{QStringLiteral("-x")}, QStringLiteral("pomarel: unknown option '-x' (pomarel --help lists the options)\n")},
        {{QStringLiteral("notes.txt")},
            QStringLiteral("pomarel: 'notes.txt' is not a URL (pomarel --help lists the arguments)\n")},
        // The first argument that settles it decides.
        {{QStringLiteral("--bogus"), QStringLiteral("--help")},
            QStringLiteral("pomarel: unknown option '--bogus' (pomarel --help lists the options)\n")},
    };
    for (const Refused& each : refused) {
        SCOPED_TRACE(each.arguments.join(QLatin1Char(' ')).toStdString());
        const Ended run = runProgram(each.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, each.line);
    }
    // Covers all the runs above, help and version as well as the refused ones. Paths are compared,
    // not contents.
    EXPECT_EQ(everythingIn(home.path()), before);
}

TEST(CommandLineTest, UrlsTheCopysOwnOptionAndQtsOptionsGoOn)
{
    struct Case {
        QStringList arguments;
        std::optional<int> status;
    };
    // An option's value must be skipped with it: "xcb" belongs to "-platform", so only "extra" is
    // judged and refused. "-reverse" takes no value, so the word after it is refused at once. A
    // URL settles nothing, so the "--version" behind it still ends the program with 0.
    const QList<Case> cases = {
        {{}, std::nullopt},
        {{QStringLiteral("pomarel://agent-event?e=stop&pid=4242")}, std::nullopt},
        {{QStringLiteral("--started-for-urls")}, std::nullopt},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--display"), QStringLiteral(":3"),
             QStringLiteral("-reverse"), QStringLiteral("-style=fusion")},
            std::nullopt},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("extra")}, 2},
        {{QStringLiteral("-reverse"), QStringLiteral("extra")}, 2},
        {{QStringLiteral("--")}, 2},
        {{QStringLiteral("-")}, 2},
        {{QStringLiteral("pomarel://agent-event?e=stop&pid=4242"), QStringLiteral("--version")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Takes both output streams, so the help, version and error texts don't mix with the
        // test's own output.
        FILE* sink = std::fopen("/dev/null", "w");
        ASSERT_NE(sink, nullptr);
        // Asked in the test's own process, because the cases without a status would start the
        // whole application if run for real.
        EXPECT_EQ(CommandLine::settle(c.arguments, sink, sink), c.status);
        std::fclose(sink);
    }
}

// Qt would abort with a message that blames the installation.
TEST(CommandLineTest, WithoutADisplayItSaysAGraphicalSessionIsNeeded)
{
    test::TempHome home;
    const QString needed
        = QStringLiteral("pomarel: no display: Pomarel needs a graphical session (X11, or Wayland through XWayland)\n");
    // runProgram has removed the display variables, so this run has none at all, and the message
    // must be the only line on standard error.
    const Ended none = runProgram({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, needed);

    // A display that cannot be opened: Qt says which, then the same.
    const Ended unreachable = runProgram({}, {{QStringLiteral("DISPLAY"), QStringLiteral(":4242")}});
    EXPECT_EQ(unreachable.status, 1);
    // Only the end is compared, as Qt's own line about the display comes first.
    EXPECT_TRUE(unreachable.err.endsWith(needed)) << unreachable.err.toStdString();
    // The word comes from Qt's usual advice to reinstall the application, which must not reach the
    // user here.
    EXPECT_FALSE(unreachable.err.contains(QStringLiteral("Reinstalling"))) << unreachable.err.toStdString();
}
