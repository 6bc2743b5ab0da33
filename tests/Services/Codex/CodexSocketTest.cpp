/*
 * Drives one CodexSocket connection at a time against a scripted WebSocketPeer listening on a Unix
 * socket in a temporary directory. A Client opens the connection and its handlers store messages,
 * the end and the opening's outcome behind a lock; the test body polls those records with timeouts
 * while it plays the server by hand. The tests go through opening, reading and writing, checking
 * both what the client reports and what the peer receives. The peer can accept only once a Client
 * has started connecting, and a Client must outlive its handlers, so its destructor closes the
 * socket and waits for the end.
 */
#include "Services/Codex/CodexSocket.h"

#include "Services/Codex/WebSocketFrame.h"

#include "Support/WebSocketPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::WebSocketPeer;

// The largest message that is still delivered, 16,777,216 bytes; one byte more is skipped.
constexpr qsizetype mebi16 = 16 * 1024 * 1024;

// One client connection, recording what its handlers see.
class Client {
public:
    // Starts the opening; the outcome arrives later through the second callback. The handlers
    // capture this object by plain pointer, so it can be neither moved nor destroyed while they
    // may still run.
    Client(std::shared_ptr<EpollReactor> reactor, const QString& path, CodexSocket::Limits limits = {})
    {
        CodexSocket::open(
            std::move(reactor), path,
            {[this](QByteArrayView message) {
                 std::lock_guard lock(m_lock);
                 m_messages.append(message.toByteArray());
             },
                [this] {
                    std::lock_guard lock(m_lock);
                    ++m_ends;
                }},
            [this](std::shared_ptr<CodexSocket> socket, std::optional<CodexSocket::Failure> failure) {
                std::lock_guard lock(m_lock);
                m_socket = std::move(socket);
                m_failure = failure;
                // Set under the same lock as the socket and the failure, so whoever sees it true
                // can read both. It is set on failure too.
                m_opened = true;
            },
            limits);
    }
    ~Client()
    {
        // The accessor has released the lock before close is called, so the end handler, which
        // needs that lock, cannot be blocked by this call.
        if (const auto socket = this->socket())
            socket->close();
        // The handlers refer to this object: wait until they are done with it.
        (void)QTest::qWaitFor([&] { return !socket() || ends() > 0; }, 5000);
    }

    // Returns true once the opening has an outcome, good or bad; callers then look at socket() or
    // failure() to learn which.
    bool waitOpened(std::chrono::milliseconds timeout = 10s)
    {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard lock(m_lock);
                return m_opened;
            },
            int(timeout.count()));
    }
    std::shared_ptr<CodexSocket> socket()
    {
        std::lock_guard lock(m_lock);
        return m_socket;
    }
    std::optional<CodexSocket::Failure> failure()
    {
        std::lock_guard lock(m_lock);
        return m_failure;
    }
    // Hands out a copy taken under the lock, so a test can compare it while further messages come
    // in.
    QList<QByteArray> messages()
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    int ends()
    {
        std::lock_guard lock(m_lock);
        return m_ends;
    }
    // Satisfied by count or more messages. A test that must rule out extra ones compares the whole
    // list afterwards.
    bool waitForMessages(qsizetype count, std::chrono::milliseconds timeout = 10s)
    {
        return QTest::qWaitFor([&] { return messages().size() >= count; }, int(timeout.count()));
    }
    bool waitForEnd(std::chrono::milliseconds timeout = 10s)
    {
        return QTest::qWaitFor([&] { return ends() > 0; }, int(timeout.count()));
    }

private:
    std::mutex m_lock;
    std::shared_ptr<CodexSocket> m_socket;
    std::optional<CodexSocket::Failure> m_failure;
    bool m_opened = false;
    QList<QByteArray> m_messages;
    int m_ends = 0;
};

// The members depend on their order: the path needs the directory and the peer needs the path.
// They are destroyed in reverse, so the peer goes before the directory it has its socket in, and
// clients local to a test body go before all of them.
class CodexSocketTest : public ::testing::Test {
protected:
    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/cs-XXXXXX")};
    std::shared_ptr<EpollReactor> reactor = std::make_shared<EpollReactor>("codex-test");
    QString path = dir.filePath(QStringLiteral("s"));
    WebSocketPeer peer {path};

    // A client whose connection the peer has accepted and upgraded.
    std::unique_ptr<Client> connected()
    {
        // The client comes first because the peer has nothing to accept until someone connects.
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        auto client = std::make_unique<Client>(reactor, path);
        EXPECT_TRUE(peer.acceptAndUpgrade());
        EXPECT_TRUE(client->waitOpened());
        // The value given to value_or only fills the message when no failure was recorded.
        EXPECT_TRUE(client->socket()) << int(client->failure().value_or(CodexSocket::Failure::pathTooLong));
        return client;
    }
};

// The limit is counted in UTF-8 bytes of the whole path. The two paths differ by a single
// character, so 103 and 104 bytes are tried in the same folder.
TEST_F(CodexSocketTest, APathOf103BytesOpensAnd104BytesFailBeforeAnySocket)
{
    QString folder = dir.path();
    // Folders that make the socket's own path exactly 103 bytes long.
    const qsizetype room = 103 - folder.toUtf8().size() - 3;
    // The 3 subtracted above covers the slash before the padding and the final "/s". With a
    // 14-byte directory such as /tmp/cs-AbCdEf, room is 86, and 14 + 1 + 86 + 2 gives 103.
    ASSERT_GT(room, 2);
    folder += QLatin1Char('/') + QString(room, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString exact = folder + QStringLiteral("/s");
    ASSERT_EQ(exact.toUtf8().size(), 103);
    WebSocketPeer exactPeer(exact);
    ASSERT_TRUE(exactPeer.listening());
    Client client(reactor, exact);
    ASSERT_TRUE(exactPeer.acceptAndUpgrade());
    ASSERT_TRUE(client.waitOpened());
    EXPECT_TRUE(client.socket());

    const QString longer = folder + QStringLiteral("/sx");
    WebSocketPeer longerPeer(longer);
    Client refused(reactor, longer);
    ASSERT_TRUE(refused.waitOpened());
    EXPECT_EQ(refused.failure(), CodexSocket::Failure::pathTooLong);
    // No connection arrives at the longer path either: the length is refused before the client
    // gets as far as connecting.
    EXPECT_FALSE(longerPeer.accept(200ms));
}

// Runs a small Python server under another user id and expects the same failure as for no server
// at all, although this one is listening.
TEST_F(CodexSocketTest, APeerOfAnotherUserIsUnavailable)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run a server as another user here";
    QTemporaryDir open(QStringLiteral("/tmp/cu-XXXXXX"));
    // QTemporaryDir makes a directory only its owner can enter; the server runs as nobody and has
    // to create its socket in it.
    ASSERT_TRUE(::chmod(open.path().toUtf8().constData(), 0777) == 0);
    const QString socket = open.filePath(QStringLiteral("s"));
    QProcess server;
    server.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
            QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral("import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(1)\n"
                           "print('ready',flush=True)\nc,_=s.accept()\nc.recv(4096)\n"),
            socket});
    // The script prints "ready" only after listen, so the client cannot fail merely by connecting
    // too early.
    ASSERT_TRUE(server.waitForReadyRead(10'000)) << server.readAllStandardError().toStdString();
    Client client(reactor, socket);
    ASSERT_TRUE(client.waitOpened());
    EXPECT_EQ(client.failure(), CodexSocket::Failure::unavailable);
    // The script may still be blocked in accept or recv and would not leave by itself. Waiting
    // after the kill lets the process end before its QProcess is destroyed.
    server.kill();
    server.waitForFinished();
}

TEST_F(CodexSocketTest, NoServerIsUnavailable)
{
    Client client(reactor, dir.filePath(QStringLiteral("none")));
    ASSERT_TRUE(client.waitOpened());
    EXPECT_EQ(client.failure(), CodexSocket::Failure::unavailable);
}

// Each case opens a new connection and answers it differently. The header name may be in any case
// and its value padded with spaces, but the value itself must match exactly. A head that passes
// 8192 bytes with no blank line fails as well, so the client does not collect an endless one.
TEST_F(CodexSocketTest, TheUpgradeRequestAndItsAnswers)
{
    const struct {
        const char* name;
        // A function rather than fixed bytes, since the right answer depends on the key the client
        // sends, known only once its head is read.
        QByteArray (*answer)(const QByteArray& key);
        bool opens;
    } cases[] = {
        {"right",
            [](const QByteArray& key) {
                return "HTTP/1.1 101 Switching Protocols\r\nSEC-WEBSOCKET-ACCEPT:  " + WebSocketFrame::accept(key)
                    + " \r\n\r\n";
            },
            true},
        {"wrong case",
            [](const QByteArray& key) {
                // Base64 distinguishes case, so the lowered text is another value and must be
                // refused.
                return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                    + WebSocketFrame::accept(key).toLower() + "\r\n\r\n";
            },
            false},
        {"refused", [](const QByteArray&) { return QByteArray("HTTP/1.1 403 Forbidden\r\n\r\n"); }, false},
        {"8192 bytes without a blank line",
            [](const QByteArray&) { return "HTTP/1.1 101 OK\r\nX: " + QByteArray(8192, 'x'); }, false},
    };
    for (const auto& c : cases) {
        Client client(reactor, path);
        ASSERT_TRUE(peer.accept());
        const std::optional<QByteArray> head = peer.readHead();
        ASSERT_TRUE(head);
        EXPECT_TRUE(head->startsWith("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: "));
        EXPECT_TRUE(head->endsWith("\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        // The protocol asks for a key of 16 bytes, sent as Base64.
        EXPECT_EQ(QByteArray::fromBase64(peer.key()).size(), 16);
        ASSERT_TRUE(peer.write(c.answer(peer.key())));
        ASSERT_TRUE(client.waitOpened()) << c.name;
        EXPECT_EQ(bool(client.socket()), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(client.failure(), CodexSocket::Failure::handshake) << c.name;
        }
    }
}

// The answer's head and a first frame go out in one write, so a single read may return both.
// Whatever follows the blank line must go on to the frame reader, or "first" would be lost.
TEST_F(CodexSocketTest, FramesSentWithTheHeadAreReadAsFrames)
{
    Client client(reactor, path);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.readHead());
    ASSERT_TRUE(peer.write("HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + WebSocketFrame::accept(peer.key())
        + "\r\n\r\n" + WebSocketPeer::frame(1, "first")));
    ASSERT_TRUE(client.waitForMessages(1));
    EXPECT_EQ(client.messages(), QList<QByteArray> {"first"});
}

TEST_F(CodexSocketTest, SilenceAndATrickleFailTheHandshakeAtTheOneDeadline)
{
    // The silent peer says nothing. The trickling one sends a head that never
    // ends a byte at a time, each far within the deadline, for ten times
    // longer than it: a deadline per read would not pass while it goes on,
    // the one deadline ends the opening in its midst.
    CodexSocket::Limits limits;
    limits.openDeadline = 2s;
    // The head is 445 bytes and has no blank line. At one byte per 50 ms it would take about 22 s,
    // against a deadline of 2 s.
    const QByteArray head = "HTTP/1.1 101 Switching Protocols\r\nX-Padding: " + QByteArray(400, 'x');
    for (const bool trickle : {false, true}) {
        Client client(reactor, path, limits);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.readHead());
        qsizetype sent = 0;
        // The 50 ms wait both paces the bytes and notices the end of the opening. The write's
        // result is not checked, as the client may close between the two.
        while (trickle && sent < head.size() && !client.waitOpened(50ms))
            peer.write(head.mid(sent++, 1));
        // For the silent peer the loop above does not run, so this is where the deadline is waited
        // out.
        ASSERT_TRUE(client.waitOpened(60s));
        EXPECT_EQ(client.failure(), CodexSocket::Failure::handshake) << trickle;
        if (trickle) {
            EXPECT_LT(sent, head.size()) << "the opening lasted as long as the trickle";
        }
    }
}

// Control frames may come between the fragments of a message without breaking it. The binary
// message and the unasked pong leave no trace: no delivery, no answer and no end.
TEST_F(CodexSocketTest, FragmentsAroundAPingAreOneMessageAndThePingIsAnswered)
{
    const auto client = connected();
    ASSERT_TRUE(peer.write(WebSocketPeer::frame(1, "one ", false) + WebSocketPeer::frame(0, "two ", false)
        + WebSocketPeer::frame(9, "are you there") + WebSocketPeer::frame(0, "three", true)
        + WebSocketPeer::frame(2, "binary") + WebSocketPeer::frame(0xA, "unasked pong")
        + WebSocketPeer::frame(1, "after")));
    // "after" is the last frame written, so once it has arrived all the frames before it have been
    // dealt with.
    ASSERT_TRUE(client->waitForMessages(2));
    EXPECT_EQ(client->messages(), (QList<QByteArray> {"one two three", "after"}));
    const auto pong = peer.readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_TRUE(pong->fin);
    // Frames from a client must be masked, control frames included.
    EXPECT_TRUE(pong->masked);
    EXPECT_EQ(pong->payload, "are you there");
    EXPECT_EQ(client->ends(), 0);
}

// A server that sends pings faster than it reads the answers: one answer
// waits at a time, the newest, whatever the number of pings.
TEST_F(CodexSocketTest, AFloodOfPingsLeavesOnePongWaiting)
{
    CodexSocket::Limits limits;
    limits.writeDeadline = 60s; // the peer reads only at the end
    auto client = std::make_unique<Client>(reactor, path, limits);
    ASSERT_TRUE(peer.acceptAndUpgrade());
    ASSERT_TRUE(client->waitOpened());
    ASSERT_TRUE(client->socket());

    constexpr int pings = 50'000;
    QByteArray flood;
    // Each ping carries its number, and the pong's payload tells which ping it answers.
    for (int i = 0; i < pings; ++i)
        flood += WebSocketPeer::frame(9, QByteArray::number(i));
    ASSERT_TRUE(peer.write(flood + WebSocketPeer::frame(1, "done")));
    // Frames are read in order: every ping has been answered or replaced.
    ASSERT_TRUE(client->waitForMessages(1, 30s));

    int pongs = 0;
    QByteArray last;
    // The pong for ping 49,999 has no newer one to replace it, so it must come, while any earlier
    // number may be missing.
    while (last != QByteArray::number(pings - 1)) {
        const auto frame = peer.readFrame(5s);
        ASSERT_TRUE(frame) << pongs << " pongs, the last for " << last.toStdString();
        EXPECT_EQ(frame->opcode, 0xA);
        last = frame->payload;
        ++pongs;
    }
    // The socket's own buffer holds a few hundred; without coalescing all
    // 50,000 would come.
    EXPECT_LT(pongs, pings / 10);
    // Nothing may follow the newest pong, such as an older one sent late.
    EXPECT_FALSE(peer.readFrame(200ms));
    EXPECT_EQ(client->ends(), 0);
    // The connection still carries messages both ways.
    ASSERT_TRUE(client->socket()->send("still here"));
    const auto text = peer.readFrame();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->payload, "still here");
}

// Skipping must consume exactly the bytes of the oversized message. Each one is therefore followed
// by a small message, which arrives only if the reader has found the next frame's start.
TEST_F(CodexSocketTest, MessagesOverTheLimitAreSkippedAndTheConnectionStays)
{
    const auto client = connected();
    // Too large whole, exactly the limit, and too large in fragments.
    ASSERT_TRUE(peer.write(WebSocketPeer::frame(1, QByteArray(mebi16 + 1, 'x'))));
    ASSERT_TRUE(peer.writeFrame(1, "next"));
    ASSERT_TRUE(client->waitForMessages(1));
    ASSERT_TRUE(peer.write(WebSocketPeer::frame(1, QByteArray(mebi16, 'y'))));
    ASSERT_TRUE(client->waitForMessages(2));
    // Neither fragment is over the limit alone, but 10 MiB and 7 MiB make 17 MiB, so the sum
    // across fragments is what counts. The final fragment must be dropped with them and not be
    // taken for a continuation out of place.
    ASSERT_TRUE(peer.write(WebSocketPeer::frame(1, QByteArray(10 << 20, 'z'), false)
        + WebSocketPeer::frame(0, QByteArray(7 << 20, 'z'), false) + WebSocketPeer::frame(0, "end of it", true)
        + WebSocketPeer::frame(1, "last")));
    ASSERT_TRUE(client->waitForMessages(3));
    const QList<QByteArray> messages = client->messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], "next");
    EXPECT_EQ(messages[1].size(), mebi16);
    EXPECT_EQ(messages[2], "last");
    EXPECT_EQ(client->ends(), 0);
}

// A close frame is handled like the errors here. Control frames may hold at most 125 bytes and may
// not be fragmented, hence the two ping cases. In the last case 7f announces an eight-byte length,
// whose first byte 80 sets the top bit that the protocol requires to be zero.
TEST_F(CodexSocketTest, ProtocolErrorsEndTheConnection)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"continuation out of place", WebSocketPeer::frame(0, "x")},
        {"text inside a fragmented message", WebSocketPeer::frame(1, "a", false) + WebSocketPeer::frame(1, "b")},
        {"masked frame", WebSocketPeer::frame(1, "x", true, true)},
        {"opcode 3", WebSocketPeer::frame(3, "x")},
        {"close", WebSocketPeer::frame(8, "")},
        {"ping of 126 bytes", WebSocketPeer::frame(9, QByteArray(126, 'p'))},
        {"ping without its final bit", WebSocketPeer::frame(9, "p", false)},
        {"length with its top bit", QByteArray::fromHex("817f8000000000000000")},
    };
    for (const auto& c : cases) {
        const auto client = connected();
        // The valid message behind the bad frame must not be delivered: reading stops at the
        // error.
        ASSERT_TRUE(peer.write(c.bytes + WebSocketPeer::frame(1, "never")));
        EXPECT_TRUE(client->waitForEnd()) << c.name;
        EXPECT_TRUE(peer.waitForEnd()) << c.name;
        // Checked after the end was reported, so an empty list is not just a message still on its
        // way.
        EXPECT_TRUE(client->messages().isEmpty()) << c.name;
        EXPECT_EQ(client->ends(), 1) << c.name;
        // Nothing is sent back for it, not even a close frame.
        EXPECT_FALSE(peer.readFrame(100ms)) << c.name;
    }
}

// Closing twice is allowed and reports one end. Sending fails as soon as close has returned,
// without waiting for the end to be reported.
TEST_F(CodexSocketTest, SendingQueuesWholeFramesAndFailsOnceClosed)
{
    const auto client = connected();
    // This copy of the pointer keeps the socket object alive, so it can still be called after it
    // is closed.
    const auto socket = client->socket();
    ASSERT_TRUE(socket->send("hello"));
    const auto frame = peer.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 1);
    EXPECT_TRUE(frame->masked);
    EXPECT_EQ(frame->payload, "hello");
    socket->close();
    socket->close();
    EXPECT_FALSE(socket->send("late"));
    EXPECT_TRUE(client->waitForEnd());
    EXPECT_TRUE(peer.waitForEnd());
    EXPECT_EQ(client->ends(), 1);
}

TEST_F(CodexSocketTest, AWriteThatStallsEndsTheConnectionAndSendingNeverWaits)
{
    const auto client = connected();
    const auto socket = client->socket();
    // The reactor's thread is held, so nothing can write or end the
    // connection: a send that waited for its write, or for the reactor, would
    // never return.
    std::promise<void> holding;
    std::promise<void> release;
    reactor->post([&holding, released = release.get_future().share()] {
        holding.set_value();
        released.wait();
    });
    // Sending starts only once the reactor's thread is known to be blocked; otherwise it could
    // still write some of the data.
    holding.get_future().wait();
    // The peer reads nothing: once the reactor runs again the socket's
    // buffers fill and the write stalls.
    const QByteArray big(1 << 20, 'b');
    // Runs on a thread of its own, so a send that blocks shows as a timeout below and does not
    // hang the test there.
    auto sending = std::async(std::launch::async, [&] {
        int sent = 0;
        // All 16 messages of 1 MiB must be queued while nothing can be written.
        while (sent < 16 && socket->send(big))
            ++sent;
        return sent;
    });
    const bool returned = sending.wait_for(60s) == std::future_status::ready;
    // Released before the assertion: a failed ASSERT returns at once, and the destructor of the
    // future from std::async would then wait for a send that may need the reactor.
    release.set_value();
    ASSERT_TRUE(returned);
    EXPECT_EQ(sending.get(), 16);
    // The default write deadline applies here, and it must expire within these 60 s.
    EXPECT_TRUE(client->waitForEnd(60s));
    EXPECT_FALSE(socket->send("after"));
}

} // namespace
} // namespace pomarel
