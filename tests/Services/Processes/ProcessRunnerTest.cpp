/*
 * Runs real system programs through ProcessRunner::run and checks the output, errors, status and
 * time-out flag that come back. Short shell scripts create the awkward conditions, such as ignored
 * signals, descendants that keep a pipe open and megabyte streams. An empty result stands for a
 * command that did not start, so the fields are read only after asserting the result. Elapsed time
 * is measured where the right values could still arrive too late.
 */
#include "Services/Processes/ProcessRunner.h"

#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

const QString sh = QStringLiteral("/bin/sh");

// The runner passes arguments on without a shell, so redirections, traps and background jobs need
// sh -c with the whole text as one argument.
QStringList script(const char* text)
{
    return {QStringLiteral("-c"), QString::fromUtf8(text)};
}

} // namespace

TEST(ProcessRunnerTest, CommandThatCannotStartGivesNoResult)
{
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("/nonexistent/tool"), {}, 5s));
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("/nonexistent/tool"), {}, QByteArray("x"), 5s));
    // Not executable, and not an absolute path.
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("/etc/hostname"), {}, std::nullopt, 5s));
    EXPECT_FALSE(ProcessRunner::run(QStringLiteral("sh"), script("true"), 5s));
}

TEST(ProcessRunnerTest, ReturnsOutputErrorsAndStatus)
{
    const auto plain = ProcessRunner::run(sh, script("printf out; printf err >&2; exit 3"), 10s);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->output, "out");
    EXPECT_EQ(plain->status, 3);

    const auto full = ProcessRunner::run(sh, script("printf out; printf err >&2; exit 3"), std::nullopt, 10s);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->output, "out");
    EXPECT_EQ(full->errors, "err");
    EXPECT_EQ(full->status, 3);

    // A command ended by a signal reports the signal's number.
    const auto killed = ProcessRunner::run(sh, script("kill -9 $$"), std::nullopt, 10s);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->status, 9);

    // Arguments reach the program as they are, never through a shell.
    const auto echoed = ProcessRunner::run(
        QStringLiteral("/bin/echo"), {QStringLiteral("a b"), QStringLiteral("$HOME;")}, std::nullopt, 10s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->output, "a b $HOME;\n");
}

TEST(ProcessRunnerTest, AbsentInputIsEndOfFile)
{
    // Without arguments cat copies its input until end of file, so an input left open would run
    // into the 10 s limit.
    const auto result = ProcessRunner::run(QStringLiteral("/bin/cat"), {}, std::nullopt, 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "");
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(result->timedOut);
}

TEST(ProcessRunnerTest, TimeOutEndsTheCommandWithinTheBound)
{
    struct Case {
        const char* name;
        QString executable;
        QStringList arguments;
        int status;
    };
    // The status is the signal that ended the command: SIGTERM, or SIGKILL for the shell that
    // ignores SIGTERM, which its sleep inherits as ignored.
    const Case cases[] = {
        {"sleep", QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, SIGTERM},
        {"ignores SIGTERM", sh, script("trap '' TERM; printf before; sleep 30; sleep 30"), SIGKILL},
        {"grandchild holds stdout", sh, script("sleep 30 & printf before; wait"), SIGTERM},
        {"writes without pause", QStringLiteral("/usr/bin/yes"), {}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const auto result = ProcessRunner::run(c.executable, c.arguments, std::nullopt, 1s);
        const qint64 elapsed = timer.elapsed();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_TRUE(result->timedOut);
        EXPECT_GE(elapsed, 900);
        EXPECT_LT(elapsed, 5000); // about 1 s, 2 s with the SIGKILL grace
        // Only the two scripts that print this word are compared; sleep writes nothing, and how
        // much yes writes varies.
        if (c.arguments.join(' ').contains(QLatin1String("before"))) {
            EXPECT_EQ(result->output, "before");
        }
    }
}

TEST(ProcessRunnerTest, GrandchildHoldingOutputDoesNotKeepTheCallWaiting)
{
    QElapsedTimer timer;
    timer.start();
    // The command exits at once; the sleep it leaves behind keeps stdout open.
    const auto result = ProcessRunner::run(sh, script("sleep 30 & echo $!"), 20s);
    const qint64 elapsed = timer.elapsed();
    ASSERT_TRUE(result);
    const pid_t grandchild = result->output.trimmed().toInt();
    // toInt gives 0 for text that is no number, and kill with 0 would signal this test's own
    // process group.
    ASSERT_GT(grandchild, 1);
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(result->status, 0);
    EXPECT_LT(elapsed, 5000);
}

TEST(ProcessRunnerTest, LargeInputAndOutputDoNotDeadlock)
{
    // 1 << 20 is 1,048,576 bytes, far beyond a pipe's usual 64 KiB: writing it all before reading
    // any output would leave cat and the runner blocked on each other.
    QByteArray input(1 << 20, '\0');
    for (qsizetype i = 0; i < input.size(); ++i)
        input[i] = char('a' + i % 26);

    const auto echoed = ProcessRunner::run(QStringLiteral("/bin/cat"), {}, input, 30s);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, 0);
    EXPECT_EQ(echoed->output, input);

    // A megabyte of errors written before the input is read at all.
    const auto both = ProcessRunner::run(sh, script("head -c 1048576 /dev/zero >&2; cat"), input, 30s);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->status, 0);
    EXPECT_EQ(both->output.size(), input.size());
    EXPECT_EQ(both->errors.size(), 1 << 20);
}

TEST(ProcessRunnerTest, ChildThatIgnoresItsInputDoesNotRaiseSigPipeHere)
{
    const QByteArray input(1 << 20, 'x');
    const auto result = ProcessRunner::run(QStringLiteral("/bin/true"), {}, input, 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    // Still alive to check: SIGPIPE was not delivered to this process.
    sigset_t pending;
    // An unblocked SIGPIPE at its default action would have ended the process already; this finds
    // one that was blocked and left pending.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(ProcessRunnerTest, ChildStartsWithSigPipeAtItsDefault)
{
    // Even when this process ignores SIGPIPE, the writer of a closed pipe in the
    // child is ended by the signal rather than failing with EPIPE.
    struct sigaction ignore {
    }, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const auto result = ProcessRunner::run(sh, script("yes | head -c 1 >/dev/null"), std::nullopt, 10s);
    // Restored before the assertions, since a failing ASSERT returns from the test and would leave
    // SIGPIPE ignored for later tests.
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(result);
    // A pipeline's status is that of its last command, so head's 0 says nothing about yes; the
    // error text tells a failed write.
    EXPECT_EQ(result->status, 0);
    EXPECT_FALSE(result->errors.contains("Broken pipe")) << result->errors.constData();
}
