/*
 * Puts the logind inhibitor to work against a fake logind on a private bus, so grants, refusals
 * and releases can be brought about at will. The fake answers on the test's own thread, so a reply
 * only arrives while the event loop turns; that is why the tests wait with signal spies and short
 * event-loop sleeps. A grant hands over the write end of a pipe, and end of file on its read end
 * shows that the hold was released. Other cases use a bus that does not exist, and the machine's
 * real system bus where logind is present.
 */
#include "Platform/IdleSleepInhibitor.h"

#include "Services/Monitor/KeepAwake.h"
#include "Support/BusDaemon.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;

namespace {

// logind's Inhibit as far as the inhibitor uses it: records the call and hands
// out the write end of a pipe whose read end tells the test when the caller
// closed its descriptor.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList lastCall;
    // Stays -1 until a grant. It is owned here and kept open after the call, since end of file on
    // it is the only sign of a release.
    int readEnd = -1;
    bool refuse = false;

    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(
        const QString& what, const QString& who, const QString& why, const QString& mode, const QDBusMessage& message)
    {
        // Recorded before the refusal is decided, so a refused call leaves its arguments here too.
        lastCall = {what, who, why, mode};
        if (refuse) {
            // Marking the reply as delayed keeps Qt from sending the slot's return value, so the
            // error sent by hand is the only answer and the empty descriptor is dropped.
            message.setDelayedReply(true);
            m_bus->send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("Permission denied")));
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        readEnd = fds[0];
        // With the original closed as well, only the copies made for the reply hold the write end.
        // One left open in this process would keep the read end from ever reporting end of file.
        QDBusUnixFileDescriptor handed(fds[1]); // dups it
        ::close(fds[1]);
        return handed;
    }

public:
    // Not owned; it points into the optional held by PrivateLogind and must be set before a call
    // is refused.
    QDBusConnection* m_bus = nullptr;
};

// A private bus with the fake logind on it and a client connection to it,
// both named after `name`, disconnected at the end.
struct PrivateLogind {
    explicit PrivateLogind(const QString& name)
        : m_service(QStringLiteral("fake-logind-") + name)
        , m_client(QStringLiteral("inhibitor-client-") + name)
    {
        // When the daemon does not start, both connections stay empty, so callers check `started`
        // before they call serving() or use `client`.
        started = bus.start();
        if (!started)
            return;
        service = QDBusConnection::connectToBus(bus.address, m_service);
        client = QDBusConnection::connectToBus(bus.address, m_client);
        logind.m_bus = &*service;
    }
    ~PrivateLogind()
    {
        // Qt closes a named connection only once its last handle is gone, so the handles held here
        // are dropped before the names are disconnected. The daemon and the fake are still alive
        // at this point, as members are destroyed after this body.
        service.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(m_service);
        QDBusConnection::disconnectFromBus(m_client);
    }
    bool serving()
    {
        // Dereferences both connections, so it needs `started` to be true. The chain stops at the
        // first step that fails.
        return service->isConnected() && client->isConnected()
            && service->registerService(QStringLiteral("org.freedesktop.login1"))
            && service->registerObject(
                QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots);
    }

    test::BusDaemon bus;
    bool started = false;
    std::optional<QDBusConnection> service;
    std::optional<QDBusConnection> client;
    FakeLogind logind;

private:
    QString m_service;
    QString m_client;
};

bool readEndClosed(int fd)
{
    // Nothing is written to the pipe, so 0 means every write end is closed. While one is open, a
    // non-blocking read gives -1, and a blocking one would hang.
    char byte;
    return ::read(fd, &byte, 1) == 0;
}

} // namespace

TEST(IdleSleepInhibitor, TakesAndReleasesLogindsInhibitor)
{
    PrivateLogind bus(QStringLiteral("taking"));
    if (!bus.started)
        GTEST_SKIP() << "dbus-daemon could not be started";
    ASSERT_TRUE(bus.serving()) << "the fake logind could not be served";
    FakeLogind& logind = bus.logind;
    QDBusConnection& client = *bus.client;

    {
        KeepAwake keepAwake(std::make_unique<LogindIdleSleepInhibitor>(client));
        QSignalSpy changes(&keepAwake, &KeepAwake::isActiveChanged);
        keepAwake.update(true);
        // Asked again before the event loop has turned, so the fake cannot have answered the first
        // request yet.
        keepAwake.update(true);
        ASSERT_TRUE(changes.wait(10000));
        EXPECT_TRUE(keepAwake.isActive());
        EXPECT_NE(keepAwake.assertionID(), 0u);
        EXPECT_EQ(logind.lastCall,
            (QStringList {QStringLiteral("idle:sleep"), QStringLiteral("Pomarel"),
                QStringLiteral("Pomarel: an AI coding agent is working"), QStringLiteral("block")}));
        ASSERT_GE(logind.readEnd, 0);
        ::fcntl(logind.readEnd, F_SETFL, O_NONBLOCK);
        // Shows that the pipe is still open during the hold, without which the end of file seen
        // later would prove nothing.
        EXPECT_FALSE(readEndClosed(logind.readEnd));

        keepAwake.update(false);
        // Checked before the event loop turns again: the state drops at once, without waiting for
        // the descriptor to close.
        EXPECT_FALSE(keepAwake.isActive());
        // Releasing is closing the descriptor; Qt drops its own copy of the
        // reply once control is back in the event loop.
        QDeadlineTimer deadline(10000);
        while (!readEndClosed(logind.readEnd) && !deadline.hasExpired())
            QTest::qWait(10);
        EXPECT_TRUE(readEndClosed(logind.readEnd));

        // A refusal reaches the caller as no hold.
        logind.refuse = true;
        LogindIdleSleepInhibitor inhibitor(client);
        std::optional<std::uint32_t> answer;
        inhibitor.acquire(KeepAwake::reason(), [&](std::uint32_t hold) { answer = hold; });
        QDeadlineTimer answered(10000);
        while (!answer && !answered.hasExpired())
            QTest::qWait(10);
        // An empty optional differs from one holding 0, so this also fails if the callback never
        // ran.
        EXPECT_EQ(answer, std::optional<std::uint32_t>(0));
    }
}

TEST(IdleSleepInhibitor, NoBusMeansRefused)
{
    QTemporaryDir dir;
    // The directory is new and empty, so no socket can be at that path and the connection object
    // comes back unconnected.
    QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")), QStringLiteral("nowhere"));
    ASSERT_FALSE(nowhere.isConnected());
    KeepAwake keepAwake(std::make_unique<LogindIdleSleepInhibitor>(nowhere));
    keepAwake.update(true);
    EXPECT_FALSE(keepAwake.isActive());
    EXPECT_EQ(keepAwake.assertionID(), 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

namespace {

// The keep-awake lines logged while it lives.
struct KeepAwakeLog {
    // Static because Qt takes a plain function as its message handler, so the lambda can capture
    // nothing. Instances share the list, and each new one empties it.
    static inline QStringList lines;
    QtMessageHandler previous;
    KeepAwakeLog()
    {
        lines.clear();
        // Messages of other categories are dropped while this handler is installed, not passed on
        // to the previous one.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "pomarel.keepawake")
                lines << text;
        });
    }
    ~KeepAwakeLog() { qInstallMessageHandler(previous); }
};

// Asks `inhibitor` for a hold and waits for the answer.
std::uint32_t ask(LogindIdleSleepInhibitor& inhibitor)
{
    std::optional<std::uint32_t> answer;
    inhibitor.acquire(KeepAwake::reason(), [&](std::uint32_t hold) { answer = hold; });
    QDeadlineTimer deadline(10000);
    while (!answer && !deadline.hasExpired())
        QTest::qWait(10);
    // No answer within ten seconds gives 0, the same as a refusal.
    return answer.value_or(0);
}

} // namespace

// Asked at every pass while an agent works: a lasting problem is logged once,
// and again only after it changed.
TEST(IdleSleepInhibitor, ALastingProblemIsLoggedOnceUntilItChanges)
{
    {
        QTemporaryDir dir;
        QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")), QStringLiteral("nowhere-log"));
        KeepAwakeLog log;
        // One inhibitor serves all five passes, since a new one for each pass could not know what
        // was already logged.
        LogindIdleSleepInhibitor inhibitor(nowhere);
        for (int pass = 0; pass < 5; ++pass)
            EXPECT_EQ(ask(inhibitor), 0u);
        EXPECT_EQ(log.lines, QStringList {QStringLiteral("no system bus; cannot keep the computer awake")});
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere-log"));

    PrivateLogind bus(QStringLiteral("logging"));
    if (!bus.started)
        GTEST_SKIP() << "dbus-daemon could not be started";
    ASSERT_TRUE(bus.serving()) << "the fake logind could not be served";
    FakeLogind& logind = bus.logind;
    QDBusConnection& client = *bus.client;
    {
        KeepAwakeLog log;
        LogindIdleSleepInhibitor inhibitor(client);
        logind.refuse = true;
        for (int pass = 0; pass < 4; ++pass)
            EXPECT_EQ(ask(inhibitor), 0u);
        EXPECT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
        // Granted once, then refused again: that is news.
        logind.refuse = false;
        const std::uint32_t hold = ask(inhibitor);
        EXPECT_NE(hold, 0u);
        inhibitor.release(hold);
        logind.refuse = true;
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ(ask(inhibitor), 0u);
        // The four refusals gave one line, the grant none and the three later refusals one more: 1
        // + 0 + 1 = 2.
        EXPECT_EQ(log.lines.size(), 2) << log.lines.join(u'\n').toStdString();
    }
}

TEST(IdleSleepInhibitor, SystemLogindWhereThereIsOne)
{
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected())
        GTEST_SKIP() << "no system bus here";
    if (!system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value())
        GTEST_SKIP() << "no logind on the system bus";
    KeepAwake keepAwake;
    QSignalSpy changes(&keepAwake, &KeepAwake::isActiveChanged);
    keepAwake.update(true);
    // A refusal never makes the state active, so no signal comes; running out of time is therefore
    // taken as local policy and skips the test.
    if (!changes.wait(10000))
        GTEST_SKIP() << "logind did not grant the inhibitor (policy)";
    EXPECT_TRUE(keepAwake.isActive());
    keepAwake.update(false);
    EXPECT_FALSE(keepAwake.isActive());
}

#include "IdleSleepInhibitorTest.moc"
