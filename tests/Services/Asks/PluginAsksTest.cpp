/*
 * Checks how plugin asks are held with their connections until they are answered, let go or run
 * out of time. The first tests pass events straight to PluginAsks with a fake connection that
 * records its replies. The socket tests send the same message through a real HookServer, with a
 * client that acknowledges the answer or stays silent. Throughout, an ask belongs to one agent,
 * known by process id and start time together, and each hold and each end is reported through
 * onChange.
 */
#include "Services/Asks/PluginAsks.h"

#include "Platform/ProcFs.h"
#include "Services/Hooks/HookServer.h"
#include "Support/AskFakeConnection.h"
#include "Support/AskHookClient.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;
using namespace std::chrono_literals;
using Choice = RelayMessage::AnswerChoice;

namespace {

// The whole message as a plugin sends it, with the request inside payload. Its id r1 is what makes
// a second delivery from the same agent a repeat.
const QByteArray permission
    = R"({"pomarel":"opencode","event":"permission","payload":)"
      R"({"id":"r1","permission":"bash","metadata":{"command":"npm test"},"always":["npm *"]}})";

// Both steps are unwrapped unchecked, so the text must be a complete plugin message.
AgentHookEvent event(const QByteArray& json)
{
    return AgentHookEvent::from(*JSONValue::parse(json)).value();
}

// The default start second, 9, is the one the tests use when they name the member as {600, 9}.
AgentRow agent(qint32 pid, AgentKind kind = AgentKind::opencode, quint64 startSec = 9)
{
    AgentRow row;
    row.pid = pid;
    row.kind = kind;
    row.startSec = startSec;
    return row;
}

// Both callbacks capture this, so a Store has to stay where it was built.
struct Store {
    PluginAsks asks;
    // Read anew whenever the callback is asked, so a test can change it between two events.
    bool offering = true;
    QList<bool> changes; // held (true) or ended (false)

    explicit Store(PluginAsks::Environment environment = {})
        : asks(std::move(environment))
    {
        asks.offering = [this] { return offering; };
        asks.onChange = [this](const AgentController::Member&, const std::optional<RelayMessage::PendingAsk>& ask) {
            changes.append(ask.has_value());
        };
    }
    // The fake connection is handed back so that a test can look at its replies, or end it, after
    // the ask was taken or refused.
    std::shared_ptr<AskFakeConnection> receive(const QByteArray& json, std::optional<AgentRow> row = agent(600))
    {
        auto connection = std::make_shared<AskFakeConnection>();
        asks.receive(event(json), row, connection);
        return connection;
    }
};

// One entry without a value means closed with no reply. An empty list, by contrast, means the
// connection is still open.
const QList<std::optional<QByteArray>> closedWithoutReply {std::nullopt};

} // namespace

TEST(PluginAsksTest, OnlyShowableAsksOfTheRightAgentAreHeldOnce)
{
    Store store;
    // Not offered: no phone, no agent, an agent of another kind, nothing to show.
    store.offering = false;
    EXPECT_EQ(store.receive(permission)->replies, closedWithoutReply);
    store.offering = true;
    EXPECT_EQ(store.receive(permission, std::nullopt)->replies, closedWithoutReply);
    EXPECT_EQ(store.receive(permission, agent(600, AgentKind::kilo))->replies, closedWithoutReply);
    EXPECT_EQ(store.receive(R"({"pomarel":"opencode","event":"permission","payload":{"permission":"bash"}})")->replies,
        closedWithoutReply);
    // Events that were turned away are not reported as changes.
    EXPECT_TRUE(store.changes.isEmpty());

    const auto held = store.receive(permission);
    EXPECT_TRUE(held->replies.isEmpty());
    EXPECT_EQ(store.changes, (QList<bool> {true}));
    EXPECT_TRUE(store.asks.holds(store.asks.held().first().plugin.ask.askId));
    // The same request again is let go; the first stays held.
    EXPECT_EQ(store.receive(permission)->replies, closedWithoutReply);
    EXPECT_EQ(store.asks.held().size(), 1);
    // The same request id of another agent is another ask.
    store.receive(permission, agent(601));
    EXPECT_EQ(store.asks.held().size(), 2);

    // The terminal dialog answered first: the plugin ends its connection.
    held->gone();
    // Waits, because the end of a connection need not be handled before gone returns.
    EXPECT_TRUE(eventually([&] { return store.asks.held().size() == 1; }));
    store.asks.releaseAll();
    EXPECT_TRUE(store.asks.held().isEmpty());
    // Two asks were held and two ended, one by its plugin and one by releaseAll. The repeated
    // request added nothing.
    EXPECT_EQ(store.changes, (QList<bool> {true, true, false, false}));
}

TEST(PluginAsksTest, AnswersAreCheckedBeforeTheyAreDelivered)
{
    PluginAsks::Environment environment;
    // Short enough for the ask to run out within this test. The checks below have to finish before
    // that.
    environment.hold = 100ms;
    Store store(environment);
    const auto connection = store.receive(permission);
    const QString id = store.asks.held().first().plugin.ask.askId;
    const AgentController::Member member {600, 9};
    // The process id matches but the start second does not, so this is another process that got
    // the same number.
    EXPECT_EQ(store.asks.check(id, AgentController::Member {600, 10}, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(store.asks.check(QStringLiteral("x"), member, Choice::allow()), AnswerRefusal::stale);
    // Answers to questions do not fit a permission, and the next check shows that a message of
    // nothing but white space is refused as well.
    EXPECT_EQ(store.asks.check(id, member, Choice::withAnswers({})), AnswerRefusal::invalid);
    EXPECT_EQ(store.asks.check(id, member, Choice::deny(QStringLiteral("\t"))), AnswerRefusal::invalid);
    // A check that passes sends nothing: the connection's one entry, seen further down, is the
    // close without a reply.
    EXPECT_EQ(store.asks.check(id, member, Choice::allowAlways()), std::nullopt);

    // Not answered in time: the connection is closed without a reply.
    EXPECT_TRUE(eventually([&] { return store.asks.held().isEmpty(); }, 2000));
    EXPECT_EQ(connection->replies, closedWithoutReply);
    // An answer that comes too late finishes at once with a failure instead of waiting for a
    // connection that is gone.
    EXPECT_EQ(store.asks.answer(id, member, Choice::allow()).result(), AnswerResult::failure(AnswerRefusal::stale));
}

// The hold counts the time the computer spends suspended: an ask whose day
// ran out while it slept ends at wake-up.
TEST(PluginAsksTest, TheHoldCountsTimeAsleep)
{
    // Captured by reference and declared before the store, so the clock is still there while the
    // store's timer may read it.
    std::chrono::nanoseconds boot = 5000s;
    PluginAsks::Environment environment;
    environment.bootClock = [&boot] { return boot; };
    Store store(environment);
    const auto connection = store.receive(permission);
    ASSERT_EQ(store.asks.held().size(), 1);
    boot += 23h;
    // Moving the fake clock wakes nobody, so the timers are told to look at it. After 23 hours the
    // ask is still held; one more hour makes 24 and ends it.
    BootTimer::checkAll();
    EXPECT_EQ(store.asks.held().size(), 1);
    boot += 1h;
    BootTimer::checkAll();
    EXPECT_TRUE(store.asks.held().isEmpty());
    EXPECT_EQ(connection->replies, closedWithoutReply);
    EXPECT_EQ(store.changes, (QList<bool> {true, false}));
}

// A plugin on the real socket, acknowledging its answer or not.
class PluginAsksSocketTest : public ::testing::Test {
protected:
    // The store's own offering callback is replaced by one that accepts every time. Only then is
    // the server started, so no event can arrive before the handlers are set.
    void SetUp() override
    {
        m_store.asks.offering = [] { return true; };
        HookConnection::Handlers handlers;
        handlers.request = [](HookRequest, std::shared_ptr<HookReplying> connection) { connection->respond({}); };
        // Uses m_client, which must be set by the time its message is handled. The start time
        // comes from the live process's stat entry, so the member names the client's real process.
        handlers.agent = [this](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
            const qint32 pid = m_client->agent();
            m_store.asks.receive(event,
                agent(pid, AgentKind::opencode, ProcFs::startSecFromTicks(ProcFs::readStat(pid)->startTicks)),
                connection);
        };
        m_server = std::make_unique<HookServer>(HookServer::defaultPath(), handlers, &m_context);
        // A result that tests as false means the server started.
        ASSERT_FALSE(m_server->start());
    }

    QFuture<AnswerResult> answerWhenHeld(AskHookClient::Acknowledge acknowledge)
    {
        m_client = std::make_unique<AskHookClient>(m_server->path(), permission, m_folder.path(), acknowledge);
        EXPECT_TRUE(eventually([&] { return m_store.asks.held().size() == 1; }));
        // value(0) gives an empty ask if none was held, so the expectations fail where first() on
        // an empty list would be invalid.
        const PluginAsks::Held held = m_store.asks.held().value(0);
        EXPECT_EQ(held.plugin.ask.tool, "Bash");
        EXPECT_EQ(held.plugin.ask.summary, "npm test");
        EXPECT_EQ(held.plugin.ask.always, "npm *, until opencode restarts");
        QFuture<AnswerResult> result = m_store.asks.answer(held.plugin.ask.askId, held.member, Choice::allowAlways());
        // The answer is finished only when the client has acknowledged it or closed its
        // connection, hence the long limit.
        EXPECT_TRUE(eventually([&] { return result.isFinished(); }, 15000));
        // Waited for separately, since the result may be known before the client's own output has
        // been read.
        EXPECT_TRUE(eventually([&] { return m_client->received().has_value(); }));
        EXPECT_EQ(m_client->received(), QByteArray(R"({"reply":"always"})"));
        return result;
    }

    // Members are destroyed from the last to the first, so the client and the server are gone
    // before the store that the server's handler uses.
    TempHome m_home;
    QTemporaryDir m_folder;
    QObject m_context;
    Store m_store;
    std::unique_ptr<HookServer> m_server;
    std::unique_ptr<AskHookClient> m_client;
};

TEST_F(PluginAsksSocketTest, AnAcknowledgedAnswerSucceeds)
{
    EXPECT_TRUE(answerWhenHeld(AskHookClient::Acknowledge::delivered).result().ok());
    // Held once and ended once: a delivered answer also ends the ask.
    EXPECT_EQ(m_store.changes, (QList<bool> {true, false}));
}

TEST_F(PluginAsksSocketTest, APluginThatClosesWithoutAWordDidNotDeliver)
{
    // The helper has already seen the reply reach the client. Without the acknowledgement it still
    // counts as stale, and the ask is not kept for a second try.
    EXPECT_EQ(answerWhenHeld(AskHookClient::Acknowledge::silent).result(), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(m_store.asks.held().isEmpty());
}
