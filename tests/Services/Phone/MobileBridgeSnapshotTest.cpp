// Snapshots through the pairing harness: the bridge over the loopback relay,
// the test phone (its own cryptography) opening every frame it sends.
#include "Services/Phone/MobileBridge.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/TestPhone.h"

#include <QJsonObject>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using test::LoopbackRelay;
using test::PhoneBridgeFixture;

namespace {

AgentRow agentRow(qint32 pid, AgentStatus status = AgentStatus::working)
{
    AgentRow row;
    row.pid = pid;
    row.startSec = 1700000000;
    row.status = status;
    row.edit().cwd = QStringLiteral("/w/app%1").arg(pid);
    row.edit().gitBranch = QString(80, u'b');
    row.taskTitle = QString(80, u't');
    return row;
}

// The phone's snapshot requests are answered as the application routes them.
void answerSnapshots(MobileBridge& bridge)
{
    bridge.requests().route(RelayMessage::Kind::getSnapshot, [&bridge](const RelayMessage&) { bridge.sendSnapshot(); });
}

// The paired phone, reading the frames the bridge sent over the relay.
struct Phone {
    PhoneBridgeFixture& fixture;
    test::TestPhone phone;
    qsizetype read = 0;

    explicit Phone(PhoneBridgeFixture& fixture)
        : fixture(fixture)
    {
        phone.adopt(fixture.record->keys.raw().view().toByteArray(), fixture.record->pairID);
    }

    qsizetype sent() const { return fixture.relay.socket() ? fixture.relay.socket()->binary.size() : 0; }

    // Waits for the next `count` frames and returns the snapshots in them.
    QList<RelayMessage::Snapshot> snapshots(qsizetype count)
    {
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return sent() >= read + count; }));
        QList<RelayMessage::Snapshot> made;
        while (read < sent()) {
            const QByteArray frame = fixture.relay.socket()->binary[read++];
            EXPECT_LE(frame.size(), 16384);
            const QJsonObject opened = phone.receive(frame);
            EXPECT_EQ(opened["kind"].toString(), "message") << opened["reason"].toString().toStdString();
            const auto message = RelayMessage::decode(opened["text"].toString().toUtf8());
            if (message && message->get<RelayMessage::Snapshot>())
                made.append(*message->get<RelayMessage::Snapshot>());
        }
        return made;
    }

    void ask(const RelayMessage& message)
    {
        fixture.relay.socket()->socket->sendBinaryMessage(fixture.phoneFrame(message));
    }
};

} // namespace

TEST(MobileBridgeSnapshot, EachGetSnapshotIsAnsweredWithOneSnapshot)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    fixture.ports.monitor->setAgents({agentRow(11), agentRow(12, AgentStatus::idle)});
    MobileBridge& bridge = fixture.connected();
    answerSnapshots(bridge);
    Phone phone(fixture);

    phone.ask(RelayMessage::GetSnapshot {1700000000});
    QList<RelayMessage::Snapshot> got = phone.snapshots(1);
    ASSERT_EQ(got.size(), 1);
    ASSERT_EQ(got[0].agents.size(), 2);
    EXPECT_EQ(got[0].agents[1].status, "idle");
    EXPECT_EQ(got[0].agents[0].title, std::nullopt);
    EXPECT_EQ(bridge.agentIds().key(got[0].agents[0].id), ProcessKey({11, 1700000000}));

    phone.ask(RelayMessage::GetSnapshot {1700000001});
    phone.ask(RelayMessage::GetSnapshot {1700000002});
    got = phone.snapshots(2);
    EXPECT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].agents[0].id, got[1].agents[0].id);

    // A hundred agents make a picture too large for one frame: it still
    // goes, without titles and branches and without the last agents, the
    // totals counting the agents the phone got.
    fixture.ports.settings.setMobileTaskTitlesEnabled(true);
    QList<AgentRow> many;
    for (qint32 pid = 100; pid < 200; ++pid)
        many.append(agentRow(pid));
    fixture.ports.monitor->setAgents(many);
    phone.ask(RelayMessage::GetSnapshot {1700000003});
    got = phone.snapshots(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_GT(got[0].agents.size(), 50);
    EXPECT_LT(got[0].agents.size(), 100);
    EXPECT_EQ(got[0].totals.agents, got[0].agents.size());
    EXPECT_FALSE(got[0].agents[0].title || got[0].agents[0].branch);
}

TEST(MobileBridgeSnapshot, AskChangesSendASnapshotWhileThePhoneIsOnline)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    const AgentRow row = agentRow(21);
    fixture.ports.monitor->setAgents({row});
    MobileBridge& bridge = fixture.connected();
    Phone phone(fixture);

    RelayMessage::PendingAsk ask;
    ask.askId = QStringLiteral("ask-1");
    bridge.askChanged(row.member(), ask);
    EXPECT_EQ(phone.snapshots(1).size(), 1);
    bridge.askChanged(row.member(), std::nullopt);
    EXPECT_EQ(phone.snapshots(1).size(), 1);

    // Offline: nothing on the socket.
    fixture.relay.socket()->socket->sendTextMessage(QStringLiteral(R"({"relay":"peer","online":false})"));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.phoneOnline(); }));
    bridge.askChanged(row.member(), std::nullopt);
    answerSnapshots(bridge);
    phone.ask(RelayMessage::GetSnapshot {1700000000});
    EXPECT_EQ(phone.snapshots(1).size(), 1);
    EXPECT_EQ(phone.sent(), 3);
}

TEST(MobileBridgeSnapshot, SnapshotSoonSendsOneInItsQuietPeriod)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    fixture.ports.monitor->setAgents({agentRow(31)});
    MobileBridge& bridge = fixture.connected();
    answerSnapshots(bridge);
    Phone phone(fixture);

    bridge.snapshotSoon();
    bridge.snapshotSoon();
    bridge.snapshotSoon();
    // The phone's own request comes after them: two snapshots in all.
    phone.ask(RelayMessage::GetSnapshot {1700000000});
    EXPECT_EQ(phone.snapshots(2).size(), 2);
    EXPECT_EQ(phone.sent(), 2);

    // Once the quiet second is over, the next call sends again, when the
    // picture changed.
    fixture.ports.monitor->setAgents({agentRow(31), agentRow(32)});
    EXPECT_TRUE(LoopbackRelay::waitFor([&] {
        bridge.snapshotSoon();
        return phone.sent() == 3;
    }));
    EXPECT_EQ(phone.snapshots(1).value(0).agents.size(), 2);
}

// A change told while the quiet period runs reaches the phone when it ends,
// with no further call.
TEST(MobileBridgeSnapshot, SnapshotSoonSendsAChangeToldInItsQuietPeriodWhenItEnds)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    fixture.tune = [](MobileBridge::Environment& environment) { environment.snapshotQuiet = std::chrono::seconds(3); };
    fixture.ports.monitor->setAgents({agentRow(51)});
    MobileBridge& bridge = fixture.connected();
    Phone phone(fixture);

    bridge.snapshotSoon();
    EXPECT_EQ(phone.snapshots(1).value(0).agents.size(), 1);
    fixture.ports.monitor->setAgents({agentRow(51), agentRow(52)});
    bridge.snapshotSoon();
    bridge.snapshotSoon();
    EXPECT_EQ(phone.snapshots(1).value(0).agents.size(), 2);
    EXPECT_EQ(phone.sent(), 2);
}

TEST(MobileBridgeSnapshot, SnapshotSoonLeavesAnUnchangedPictureUnsent)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    fixture.tune = [](MobileBridge::Environment& environment) { environment.snapshotQuiet = {}; };
    fixture.ports.monitor->setAgents({agentRow(41)});
    MobileBridge& bridge = fixture.connected();
    answerSnapshots(bridge);
    Phone phone(fixture);

    bridge.snapshotSoon();
    EXPECT_EQ(phone.snapshots(1).size(), 1);
    // The phone's requests are answered whatever they show; between them the
    // quiet period (none here) has passed, and the same picture stays unsent.
    phone.ask(RelayMessage::GetSnapshot {1700000000});
    EXPECT_EQ(phone.snapshots(1).size(), 1);
    bridge.snapshotSoon();
    phone.ask(RelayMessage::GetSnapshot {1700000001});
    EXPECT_EQ(phone.snapshots(1).size(), 1);
    EXPECT_EQ(phone.sent(), 3);

    fixture.ports.monitor->setAgents({agentRow(41, AgentStatus::idle)});
    bridge.snapshotSoon();
    EXPECT_EQ(phone.snapshots(1).value(0).agents.value(0).status, "idle");
}
