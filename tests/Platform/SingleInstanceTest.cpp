#include "Platform/SingleInstance.h"

#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pomarel;

TEST(SingleInstanceTest, UrlArgumentsAreTheAbsoluteUrlsAmongTheArguments)
{
    const QStringList arguments {
        QStringLiteral("pomarel://agent-event?e=stop&pid=4242"),
        QStringLiteral("-platform"),
        QStringLiteral("xcb"),
        QStringLiteral("tolvane://agent-event?e=start&pid=1"),
        QStringLiteral("--reverse"),
        QStringLiteral("-x:y"),
        QStringLiteral("plain words"),
        QStringLiteral("pomarel://agent-event?e=input&pid=2"),
    };
    EXPECT_EQ(SingleInstance::urlArguments(arguments),
        (QStringList {QStringLiteral("pomarel://agent-event?e=stop&pid=4242"),
            QStringLiteral("tolvane://agent-event?e=start&pid=1"),
            QStringLiteral("pomarel://agent-event?e=input&pid=2")}));
}

TEST(SingleInstanceTest, HandsUrlsToTheRunningCopyWhichAnswersOnlyWellFormedMessages)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary);
    std::atomic<qint32> sender {0};
    ASSERT_TRUE(running.serve([&](const QStringList& urls, qint32 from) {
        sender = from;
        return urls;
    }));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(QFile::encodeName(running.socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    QSignalSpy received(&running, &SingleInstance::received);

    // A malformed message is dropped without an answer; the server goes on.
    QLocalSocket junk;
    junk.connectToServer(running.socketPath());
    ASSERT_TRUE(junk.waitForConnected(5000));
    junk.write("not json\n");
    junk.flush();
    const QDeadlineTimer deadline(10000);
    while (junk.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(junk.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(received.count(), 0);

    // start() blocks (it runs before any event loop in a real second copy),
    // so the hand-over runs on another thread while this one serves.
    SingleInstance second(folder);
    const QStringList urls {
        QStringLiteral("pomarel://agent-event?e=stop&pid=4242"), QStringLiteral("pomarel://agent-event?e=start&pid=7")};
    std::atomic<int> role {-1};
    std::thread client([&] { role = int(second.start(urls)); });
    while (role.load() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
    EXPECT_EQ(role.load(), int(SingleInstance::Role::Forwarded));
    // The answer goes out from the socket's thread as the URLs are queued for
    // this one: they arrive at its next turn of the event loop.
    const QDeadlineTimer arrival(10000);
    while (received.count() < 1 && !arrival.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toStringList(), urls);
    // The process that handed them over (this one, from another thread).
    EXPECT_EQ(sender.load(), qint32(::getpid()));
}

// The running copy takes, checks and answers a hand-over on a thread of its
// own: a command that hands its URLs over and exits at once is still there
// to be looked at, however long the main thread is busy (here it turns no
// event loop until the command has ended). What the check drops never
// arrives; a plain start always does.
TEST(SingleInstanceTest, AHandOverIsCheckedWhileItsSenderWaitsWhateverTheMainThreadDoes)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary);
    std::mutex lock;
    QList<std::pair<qint32, bool>> checked; // the sender, and whether it was alive then
    ASSERT_TRUE(running.serve([&](const QStringList& urls, qint32 sender) {
        const bool alive = ::kill(pid_t(sender), 0) == 0
            && QFile::exists(QStringLiteral("/proc/%1/stat").arg(sender));
        std::lock_guard hold(lock);
        checked.append({sender, alive});
        return urls.filter(QStringLiteral("keep"));
    }));
    QSignalSpy received(&running, &SingleInstance::received);

    const auto command = [&](const QStringList& urls) {
        const pid_t child = ::fork();
        if (child == 0) {
            SingleInstance hook(folder);
            ::_exit(hook.handOver(urls) == SingleInstance::HandOver::Delivered ? 0 : 1);
        }
        int status = -1;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return child;
    };
    const QStringList kept {QStringLiteral("pomarel://agent-event?e=start&pid=2&keep")};
    const pid_t first = command(kept);
    const pid_t second = command({QStringLiteral("pomarel://agent-event?e=stop&pid=2")});
    const pid_t third = command({});
    {
        std::lock_guard hold(lock);
        EXPECT_EQ(checked,
            (QList<std::pair<qint32, bool>> {{qint32(first), true}, {qint32(second), true}, {qint32(third), true}}));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() >= 2; }, 10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.count(), 2);
    EXPECT_EQ(received.at(0).first().toStringList(), kept);
    EXPECT_EQ(received.at(1).first().toStringList(), QStringList());
}

TEST(SingleInstanceTest, ASocketFileLeftByACopyThatDiedDoesNotBlockTheNextStart)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    QDir().mkpath(folder);
    QFile stale(folder + QStringLiteral("/instance.sock"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance next(folder);
    EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
    EXPECT_TRUE(next.serve());
}

// A copy that was killed leaves its lock file and its socket behind; the lock
// went with its process, so the next start runs, and stopping a copy takes its
// socket away.
TEST(SingleInstanceTest, ALockLeftByACopyThatWasKilledDoesNotBlockTheNextStart)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance killed(folder);
        if (killed.start({}, 0) != SingleInstance::Role::Primary || !killed.serve())
            ::_exit(2);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy did not start: " << WEXITSTATUS(status);
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/instance.lock")));
    ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/instance.sock")));

    {
        SingleInstance command(folder);
        EXPECT_EQ(command.handOver({QStringLiteral("pomarel://agent-event?e=stop&pid=1")}),
            SingleInstance::HandOver::NoCopy);
        SingleInstance next(folder);
        ASSERT_EQ(next.start({}, 0), SingleInstance::Role::Primary);
        SingleInstance beside(folder);
        EXPECT_EQ(beside.start({}, 0), SingleInstance::Role::Unanswered);
        ASSERT_TRUE(next.serve());
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/instance.sock")));
    SingleInstance after(folder);
    EXPECT_EQ(after.start({}, 0), SingleInstance::Role::Primary);
}

TEST(SingleInstanceTest, AHandOverNeverStartsACopyAndDeliversAtMostOnce)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    const QStringList urls {QStringLiteral("pomarel://agent-event?e=input&pid=4242")};

    // No copy runs: the hand-over says so and leaves the lock free.
    {
        SingleInstance command(folder);
        EXPECT_EQ(command.handOver(urls), SingleInstance::HandOver::NoCopy);
        SingleInstance next(folder);
        EXPECT_EQ(next.start({}), SingleInstance::Role::Primary);
    }

    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary);

    // The running copy holds the lock but serves nothing yet (it is still
    // starting up, or quitting): nobody becomes a second copy beside it.
    SingleInstance early(folder);
    EXPECT_EQ(early.handOver(urls, 100), SingleInstance::HandOver::Undelivered);
    SingleInstance plain(folder);
    EXPECT_EQ(plain.start({}, 100), SingleInstance::Role::Unanswered);

    // A busy copy (its event loop does not turn while the hand-over runs)
    // gets the URLs once, when it runs again.
    ASSERT_TRUE(running.serve());
    QSignalSpy received(&running, &SingleInstance::received);
    SingleInstance busy(folder);
    EXPECT_EQ(busy.handOver(urls), SingleInstance::HandOver::Delivered);
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(received.wait(10000));
    EXPECT_EQ(received.first().first().toStringList(), urls);

    // URLs too long for one message are dropped, not handed over in part,
    // and do not make a second copy either.
    SingleInstance tooLong(folder);
    const QStringList huge {QStringLiteral("pomarel://agent-event?e=input&pid=7&x=") + QString(70 * 1024, u'a')};
    EXPECT_EQ(tooLong.handOver(huge), SingleInstance::HandOver::Undelivered);
    SingleInstance tooLongStart(folder);
    EXPECT_EQ(tooLongStart.start(huge), SingleInstance::Role::Forwarded);

    // Nothing more arrives: each message was taken once.
    SingleInstance last(folder);
    const QStringList lastUrls {QStringLiteral("pomarel://agent-event?e=stop&pid=4242")};
    std::atomic<int> outcome {-1};
    std::thread client([&] { outcome = int(last.handOver(lastUrls)); });
    ASSERT_TRUE(received.wait(10000));
    client.join();
    EXPECT_EQ(outcome.load(), int(SingleInstance::HandOver::Delivered));
    ASSERT_EQ(received.count(), 2);
    EXPECT_EQ(received.last().first().toStringList(), lastUrls);
}

// Two hooks fired at once while no copy ran, and each command started a
// copy: the first copy to claim the lock runs, the other claims nothing and
// sends nothing, and each command hands its own URLs to the copy that runs
// as soon as it serves, so that the copy sees the command itself at the
// other end of the socket.
TEST(SingleInstanceTest, CommandsThatStartedCopiesAtOnceEachHandTheirUrlsToTheOneThatRuns)
{
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("run/pomarel"));
    SingleInstance running(folder);
    ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
    SingleInstance other(folder);
    EXPECT_EQ(other.claim(), SingleInstance::Role::Forwarded);

    QList<pid_t> commands;
    for (int command = 1; command <= 2; ++command) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SingleInstance hook(folder);
            const QStringList urls {QStringLiteral("pomarel://agent-event?e=start&pid=%1").arg(::getpid())};
            ::_exit(hook.handOverOnceServed(urls, 60000) == SingleInstance::HandOver::Delivered ? 0 : 1);
        }
        commands.append(child);
    }
    // The copy serves only now, as a copy still starting up would.
    QSignalSpy received(&running, &SingleInstance::received);
    std::mutex lock;
    QList<pid_t> senders;
    ASSERT_TRUE(running.serve([&](const QStringList& urls, qint32 sender) {
        EXPECT_EQ(urls, QStringList {QStringLiteral("pomarel://agent-event?e=start&pid=%1").arg(sender)});
        std::lock_guard hold(lock);
        senders.append(pid_t(sender));
        return urls;
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() >= 2; }, 60000));
    {
        std::lock_guard hold(lock);
        std::sort(senders.begin(), senders.end());
    }
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(senders, commands);
    for (const pid_t child : std::as_const(commands)) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(received.count(), 2);
}

// A process started without $XDG_RUNTIME_DIR (an agent's hook under cron, su
// or an old tmux server) finds the running copy in the user's runtime folder,
// as long as that folder is plainly this user's own.
TEST(SingleInstanceTest, AProcessWithoutTheRuntimeVariableFindsTheRunningCopy)
{
    test::TempHome home;
    const QString root = home.file(QStringLiteral("users"));
    const QString own = root + QLatin1Char('/') + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
    const QString folder = SingleInstance::defaultFolder(root);
    EXPECT_EQ(folder, own + QStringLiteral("/pomarel"));
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary);
    ASSERT_TRUE(running.serve());
    QSignalSpy received(&running, &SingleInstance::received);

    const QStringList urls {QStringLiteral("pomarel://agent-event?e=stop&pid=4242")};
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "run"}) {
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", runtime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        const QString found = SingleInstance::defaultFolder(root);
        EXPECT_EQ(found, folder) << (runtime ? runtime : "(unset)");
        SingleInstance hook(found);
        EXPECT_EQ(hook.handOver(urls), SingleInstance::HandOver::Delivered);
        ASSERT_TRUE(received.wait(10000));
        EXPECT_EQ(received.takeFirst().first().toStringList(), urls);
    }

    // A folder that is not plainly this user's own is not trusted: the data
    // folder stands in, as it does where the login manager keeps none.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString dataFolder = home.file(QStringLiteral(".local/share/Pomarel"));
    EXPECT_EQ(SingleInstance::defaultFolder(home.file(QStringLiteral("nowhere"))), dataFolder);
    const QString linked = home.file(QStringLiteral("linked"));
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(own, linked + QLatin1Char('/') + QString::number(::geteuid())));
    EXPECT_EQ(SingleInstance::defaultFolder(linked), dataFolder) << "a link";
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0770), 0);
    EXPECT_EQ(SingleInstance::defaultFolder(root), dataFolder) << "open to the group";
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::defaultFolder(root), dataFolder) << "another user's";
    }
}
