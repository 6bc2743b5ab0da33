// Pushes through the relay's push endpoint, opened by the test phone with
// the push key: what they carry, when they are held back, their order, and
// what a refusal tells the user.
#include "Services/Phone/MobileBridge.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"
#include "Support/TestPaths.h"
#include "Support/TestPhone.h"
#include "Support/TmuxServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;
using test::LoopbackRelay;
using test::PhoneBridgeFixture;

namespace {

// The relay's answer, posted() and next() all compare this whole target, so pair_7 has to be the
// pair ID the fixture stores. A push to another path would go uncounted and next() would run into
// its timeout.
const QByteArray pushPath = "/v1/pairs/pair_7/push";

// Rows share one start second, so tests tell agents apart by pid alone. The folder and branch are
// what the title "shop · main" is made from.
AgentRow agentRow(qint32 pid, AgentStatus status = AgentStatus::ready)
{
    AgentRow row;
    row.pid = pid;
    row.startSec = 1700000000;
    row.status = status;
    row.edit().cwd = QStringLiteral("/w/shop");
    row.edit().gitBranch = QStringLiteral("main");
    // Made at run time, as an id read from a session file is: the text of a
    // literal is never freed, which would hide a string released once too
    // often by the code that pushes.
    row.edit().claudeSessionId = QString::fromLatin1("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    return row;
}

// A stop notice reaches the phone as "finished", an input notice as "waiting". Both carry the same
// label text here, so tests tell them apart by kind.
AgentEventCenter::Notice notice(const AgentRow& row, AgentEventKind kind = AgentEventKind::stop)
{
    return {row.member(), kind, QStringLiteral("Claude Code finished"), QString()};
}

// A paired bridge whose pushes go to the loopback relay and are opened by
// the test phone.
struct Pushes {
    PhoneBridgeFixture fixture;
    test::TestPhone phone;
    // The bridge's time: tests move it by assigning to it, with no real waiting. Its start value
    // comes back as the `ts` of a pushed event.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1765800000, QTimeZone::utc());
    // How many push requests next() has opened so far: a position among the requests to pushPath,
    // not among everything the relay received.
    qsizetype read = 0;

    // The order matters: the relay's answer, the pairing and the tuning have to be in place before
    // build(), and the phone then takes its keys from the stored record. The tuning keeps `this`,
    // so a Pushes must stay at the address where it was made.
    explicit Pushes(std::function<void(MobileBridge::Environment&)> tune = {})
    {
        fixture.relay.respond("POST", pushPath, {202, "", ""});
        fixture.storePairing();
        fixture.tune = [this, tune](MobileBridge::Environment& environment) {
            // Reads the member at each call, so a clock changed after the bridge was built takes
            // effect at once.
            environment.now = [this] { return clock; };
            environment.eventRetry = std::chrono::milliseconds(20);
            // Runs last, so a test can replace the clock and the retry time set above.
            if (tune)
                tune(environment);
        };
        fixture.build();
        phone.adopt(fixture.record->keys.raw().view().toByteArray(), fixture.record->pairID);
    }
    MobileBridge& bridge() { return *fixture.bridge; }

    // Counts what was posted since construction, opened or not and whatever the relay answered.
    // Each comparison adds 0 or 1.
    qsizetype posted() const
    {
        qsizetype count = 0;
        for (const auto& request : fixture.relay.requests())
            count += request.target == pushPath;
        return count;
    }
    // The next `count` pushes as the phone opens them: the events.
    QList<QJsonObject> next(qsizetype count = 1)
    {
        // A timeout is recorded as a failure but does not stop the test: the list then comes back
        // short. Callers read it with value(0), which gives an empty object instead of reading
        // past the end.
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return posted() >= read + count; }));
        QList<QJsonObject> events;
        qsizetype seen = 0;
        for (const auto& request : fixture.relay.requests()) {
            // `seen` moves on push requests alone, as the first test skips the rest. With `read`
            // at 2, two pushes are passed over; the third compares 2 < 2, is opened, and leaves
            // both at 3, so they stay in step. All unread pushes are opened, even beyond `count`.
            if (request.target != pushPath || seen++ < read)
                continue;
            ++read;
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.header("content-type"), "application/octet-stream");
            EXPECT_EQ(request.header("authorization"), "Bearer mac-token");
            EXPECT_LE(request.body.size(), 2048);
            // Every push is opened once and in order of arrival, because the phone keeps a counter
            // between calls. This check is what fails when pushes overtake each other.
            const QJsonObject opened = phone.receive(request.body);
            EXPECT_EQ(opened["kind"].toString(), "message") << opened["reason"].toString().toStdString();
            EXPECT_EQ(opened["channel"].toInt(), 2);
            // The opened message holds the event as JSON text inside a string, hence the second
            // parse.
            events.append(QJsonDocument::fromJson(opened["text"].toString().toUtf8()).object());
        }
        return events;
    }
};

} // namespace

TEST(MobileBridgePush, AFinishedAgentIsPushedWithItsLastReply)
{
    // Declared before the bridge, whose transcript lookup refers to it, so that it is destroyed
    // after it.
    test::TempHome transcripts;
    // The newest line holds a tool call and no text, so the expected detail has to come from the
    // line before it.
    transcripts.write(QStringLiteral("t.jsonl"),
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"All tests pass."}]}})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})"
        "\n");
    Pushes pushes([&](MobileBridge::Environment& environment) {
        environment.transcript = [&](const QString&) { return std::optional(transcripts.file("t.jsonl")); };
    });
    const AgentRow row = agentRow(41);
    // The row has to be listed before the notice is forwarded: title and detail are left out for
    // an agent the monitor does not list.
    pushes.fixture.ports.monitor->setAgents({row});
    pushes.fixture.ports.settings.setMobileNotificationDetails(true);

    pushes.bridge().forward(notice(row));
    QJsonObject event = pushes.next().value(0);
    EXPECT_EQ(event["type"].toString(), "event");
    EXPECT_EQ(event["kind"].toString(), "finished");
    EXPECT_EQ(event["label"].toString(), "Claude Code finished");
    EXPECT_EQ(event["title"].toString(), QStringLiteral("shop \u00B7 main"));
    EXPECT_EQ(event["detail"].toString(), "All tests pass.");
    EXPECT_EQ(event["canApprove"].toBool(), false);
    EXPECT_EQ(event["ts"].toDouble(), 1765800000);
    // The phone sees an id of the bridge's making, which the bridge can turn back into the process
    // it stands for.
    EXPECT_EQ(pushes.bridge().agentIds().key(event["id"].toString()), row.member());

    // Details off: neither title nor detail.
    pushes.fixture.ports.settings.setMobileNotificationDetails(false);
    pushes.bridge().forward(notice(row));
    event = pushes.next().value(0);
    EXPECT_FALSE(event.contains("title") || event.contains("detail"));

    // An agent no longer listed: its notice's label only.
    pushes.fixture.ports.settings.setMobileNotificationDetails(true);
    pushes.bridge().forward(notice(agentRow(42)));
    event = pushes.next().value(0);
    EXPECT_FALSE(event.contains("title") || event.contains("detail"));
    EXPECT_EQ(event["label"].toString(), "Claude Code finished");

    // A detail that would make the push 2,100 bytes is dropped; the title stays.
    RelayMessage::Event big {QStringLiteral("waiting"), QStringLiteral("abcdefghijklmnop"), QStringLiteral("x"), 1,
        false, std::nullopt, QStringLiteral("shop"), QStringLiteral("d"), std::nullopt};
    // Each added "d" is one byte in the encoded JSON, so padding by the difference lands exactly
    // on the target: an event of 200 bytes gets 1,900 more. That is over the 2,048 bytes next()
    // allows for a whole push.
    big.detail = *big.detail + QString(2100 - RelayMessage(big).encoded()->size(), u'd');
    ASSERT_EQ(RelayMessage(big).encoded()->size(), 2100);
    pushes.bridge().push(big);
    event = pushes.next().value(0);
    EXPECT_FALSE(event.contains("detail"));
    EXPECT_EQ(event["title"].toString(), "shop");
}

TEST(MobileBridgePush, AnAskPushQuietsTheAgentsWaitingNoticesFor15Seconds)
{
    Pushes pushes;
    AgentRow row = agentRow(51, AgentStatus::waiting);
    // This question differs from the ask's "Deploy?", so the detail shows which of the two a push
    // was made from. Its line break is expected as a space.
    row.toolCall = AgentToolCall {QStringLiteral("ask_question"),
        *JSONValue::parse(R"({"questions":[{"question":"Which\ndatabase?"}]})"), QDateTime()};
    pushes.fixture.ports.monitor->setAgents({row});
    pushes.fixture.ports.settings.setMobileNotificationDetails(true);

    RelayMessage::PendingAsk ask;
    ask.askId = QStringLiteral("ask-7");
    ask.kind = RelayMessage::PendingAsk::Kind::question;
    ask.questions = QList<RelayMessage::Entry::Question> {{std::nullopt, QStringLiteral("Deploy?"), false, {}}};
    pushes.bridge().pushAsk(ask, row.member());
    QJsonObject event = pushes.next().value(0);
    EXPECT_EQ(event["kind"].toString(), "waiting");
    EXPECT_EQ(event["askId"].toString(), "ask-7");
    EXPECT_EQ(event["asks"].toString(), "question");
    EXPECT_EQ(event["detail"].toString(), "Deploy?");
    EXPECT_EQ(event["label"].toString(), row.label());

    // 10 s later: held back. The finished notice after it goes out alone.
    pushes.clock = pushes.clock.addSecs(10);
    pushes.bridge().forward(notice(row, AgentEventKind::input));
    // Pushes keep their order, so this one also proves the hold: had the waiting notice gone out,
    // it would have arrived first and the count would be 3.
    pushes.bridge().forward(notice(row));
    EXPECT_EQ(pushes.next().value(0)["kind"].toString(), "finished");
    EXPECT_EQ(pushes.posted(), 2);

    // 15 s after the ask push: pushed, with the question of its tool call.
    pushes.clock = pushes.clock.addSecs(5);
    // 10 and 5 seconds make exactly 15, so this checks the boundary: the hold is already over at
    // the fifteenth second.
    pushes.bridge().forward(notice(row, AgentEventKind::input));
    event = pushes.next().value(0);
    EXPECT_EQ(event["kind"].toString(), "waiting");
    EXPECT_EQ(event["detail"].toString(), "Which database?");
    EXPECT_FALSE(event.contains("askId"));

    // A truncated permission ask: no askId, no asks.
    ask.kind = RelayMessage::PendingAsk::Kind::permission;
    // The ask still has its id and kind; being truncated is what keeps both out of the push, which
    // goes out all the same.
    ask.truncated = true;
    pushes.bridge().pushAsk(ask, row.member());
    event = pushes.next().value(0);
    EXPECT_FALSE(event.contains("askId") || event.contains("asks"));
}

TEST(MobileBridgePush, AWaitingNoticeWaitsForTheSessionToSayWhat)
{
    // The session file tells of the permission prompt on the third read.
    std::atomic<int> reads = 0;
    Pushes pushes([&](MobileBridge::Environment& environment) {
        environment.probe.session = [&reads](qint32 pid) {
            ClaudeSession session;
            session.pid = pid;
            session.sessionId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
            session.status = ClaudeSession::Status::waiting;
            if (++reads >= 3)
                session.waitingFor = QStringLiteral("permission prompt");
            return std::optional(session);
        };
        environment.probe.orca = [](const QString&) { return std::optional<OrcaAgentState>(); };
    });
    // The row still says working while the notice says input, which is the case where the bridge
    // reads the session again before it pushes.
    AgentRow row = agentRow(61, AgentStatus::working);
    row.edit().terminal = TerminalLocator(TerminalLocator::Orca {QStringLiteral("term_0")});
    pushes.fixture.ports.monitor->setAgents({row});
    pushes.fixture.ports.settings.setMobileRepliesEnabled(true);

    pushes.bridge().forward(notice(row, AgentEventKind::input));
    EXPECT_TRUE(pushes.next().value(0)["canApprove"].toBool());
    // Reading stops as soon as the prompt is known: two reads without it, then the third.
    EXPECT_EQ(reads, 3);

    // A row that already shows waiting is read once.
    reads = 0;
    row.status = AgentStatus::waiting;
    pushes.fixture.ports.monitor->setAgents({row});
    pushes.bridge().forward(notice(row, AgentEventKind::input));
    // Terminal and reply setting are as before. Approval is off because the count restarted, so
    // the single read comes before the prompt is told.
    EXPECT_FALSE(pushes.next().value(0)["canApprove"].toBool());
    EXPECT_EQ(reads, 1);
}

TEST(MobileBridgePush, PushesArriveInCounterOrderThoughTheRelayAnswersSlowly)
{
    Pushes pushes;
    // Answers take 0 to 39 ms at random, so a later push could be answered sooner if several were
    // under way together.
    pushes.fixture.relay.delay = [](const LoopbackRelay::Request&) { return QRandomGenerator::global()->bounded(40); };
    QList<AgentRow> rows;
    for (qint32 pid = 70; pid < 90; ++pid)
        rows.append(agentRow(pid));
    pushes.fixture.ports.monitor->setAgents(rows);
    pushes.fixture.ports.settings.setMobileNotificationDetails(true);
    for (const AgentRow& row : rows)
        pushes.bridge().forward(notice(row));
    // The phone refuses a push that an earlier counter overtook: all twenty open.
    const QList<QJsonObject> events = pushes.next(20);
    EXPECT_EQ(events.size(), 20);
    for (const QJsonObject& event : events)
        EXPECT_EQ(event["kind"].toString(), "finished");
}

// Behind a relay slower than the pushes come, the queue keeps the newest 32,
// and a push that waited longer than it is useful is dropped.
TEST(MobileBridgePush, PushesTooManyOrTooOldForASlowRelayAreDropped)
{
    // Emplaced anew for the second half, which gives it an empty relay and a reset clock. Building
    // in place keeps the address that the tuning holds.
    std::optional<Pushes> fresh;
    fresh.emplace();
    const auto event = [&](int n) {
        Pushes& pushes = *fresh;
        // Stamped with the clock at the time of the call, so an event made after the clock moves
        // is a fresh one.
        return RelayMessage::Event {QStringLiteral("finished"), QStringLiteral("agent"), QStringLiteral("n%1").arg(n),
            double(pushes.clock.toSecsSinceEpoch()), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    };
    const auto labels = [](const QList<QJsonObject>& events) {
        QStringList made;
        for (const QJsonObject& each : events)
            made.append(each["label"].toString());
        return made;
    };

    // Forty at once: the first is on its way, the seven oldest behind it go.
    for (int n = 0; n < 40; ++n)
        fresh->bridge().push(event(n));
    // One push is under way and 39 wait. The queue holds 32, so 39 - 32 = 7 go, n1 to n7. What
    // arrives is n0 and n8 to n39, 33 in all.
    QStringList expected {QStringLiteral("n0")};
    for (int n = 8; n < 40; ++n)
        expected.append(QStringLiteral("n%1").arg(n));
    EXPECT_EQ(labels(fresh->next(33)), expected);

    // One waits behind another while three minutes pass: it goes unsent.
    fresh.emplace();
    fresh->bridge().push(event(40));
    fresh->bridge().push(event(41));
    // n40 is already on its way and n41 waits behind it, so the jump ages n41 alone; n42 is made
    // afterwards. Had n41 been sent, it would have come second.
    fresh->clock = fresh->clock.addSecs(180);
    fresh->bridge().push(event(42));
    EXPECT_EQ(labels(fresh->next(2)), (QStringList {QStringLiteral("n40"), QStringLiteral("n42")}));
}

TEST(MobileBridgePush, RelayRefusalsAreToldUntilAPushGoesThrough)
{
    Pushes pushes;
    const AgentRow row = agentRow(91);
    // The 409 sentence repeats the status and the relay's error word, while the others are fixed:
    // "boom" does not reach the user.
    const struct {
        int status;
        QByteArray body;
        QString sentence;
    } cases[] = {
        {401, R"({"error":"unauthorized"})", "Sign in to your Pomarel account first (Settings \u2192 Account)."},
        {409, R"({"error":"conflict"})", "The relay refused the request (409 conflict)."},
        {429, R"({"error":"rate_limited"})", "Too many requests. Try again in a few minutes."},
        {500, R"({"error":"boom"})", "Can't reach the Pomarel relay. Check your connection."},
    };
    for (const auto& c : cases) {
        pushes.fixture.relay.respond("POST", pushPath, {c.status, "application/json", c.body});
        pushes.bridge().forward(notice(row));
        // Every sentence differs from the one before it, so an error left from the previous case
        // cannot satisfy the wait.
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return pushes.bridge().lastError() == c.sentence; })) << c.status;
    }
    pushes.fixture.relay.respond("POST", pushPath, {202, "", ""});
    pushes.bridge().forward(notice(row));
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !pushes.bridge().lastError(); }));

    // Unpaired: nothing is posted, nothing is said.
    PhoneBridgeFixture unpaired;
    // Built without storePairing(), which is what makes this bridge unpaired.
    MobileBridge& bridge = unpaired.build();
    bridge.forward(notice(row));
    bridge.push(RelayMessage::Event {});
    // Gives anything the two calls may have queued a chance to run before the relay is found
    // empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(unpaired.relay.requests().isEmpty());
    EXPECT_FALSE(bridge.lastError());
}

TEST(MobileBridgePush, ADialogOnTheScreenIsPushedAsTheAskInsteadOfTheNotice)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    QTemporaryDir dir;
    const auto pane = server.start({QStringLiteral("/usr/bin/python3"),
                                       test::sourceDir() + QStringLiteral("/tests/Support/fake_dialog_agent.py"),
                                       test::sourceDir() + QStringLiteral("/tests/Services/Asks/screens/gemini/command.txt"),
                                       dir.filePath(QStringLiteral("keys.log"))},
        100, 30);
    ASSERT_TRUE(pane);
    // The dialog has to be on the screen before the notice is forwarded, as the ask is read from
    // there.
    ASSERT_TRUE(test::eventually([&] { return server.capture(pane->id).contains(QStringLiteral("Allow once")); }));

    Pushes pushes;
    AgentRow row;
    row.pid = pane->process.pid;
    row.startSec = pane->process.startSec;
    row.kind = AgentKind::gemini;
    // Drops the five characters of "/dev/": "/dev/pts/3" becomes "pts/3".
    row.edit().tty = pane->tty.mid(5);
    // Names the test server's own socket, so the pane is looked up there and not in a tmux the
    // user is running.
    row.edit().terminal = TerminalLocator::Tmux {server.socket(), pane->id, {}};
    row.status = AgentStatus::waiting;
    row.statusSince = QDateTime::currentDateTimeUtc().addSecs(-30);
    row.edit().cwd = QStringLiteral("/home/dev/shop");
    pushes.fixture.ports.monitor->setAgents({row});
    pushes.fixture.ports.settings.setMobileRepliesEnabled(true);

    pushes.bridge().forward(notice(row, AgentEventKind::input));
    const QJsonObject event = pushes.next().value(0);
    EXPECT_EQ(event["kind"].toString(), "waiting");
    // A plain notice push has no askId, so this shows that the ask was pushed, under the id the
    // bridge holds for the agent.
    EXPECT_EQ(event["askId"].toString(), pushes.bridge().currentAsk(row.member()).value_or(RelayMessage::PendingAsk {}).askId);
    EXPECT_EQ(event["detail"].toString(), "Wants to use Shell");
    EXPECT_EQ(event["label"].toString(), row.label());
    // The notice itself is not pushed: the next push is the one after it.
    pushes.bridge().forward(notice(agentRow(99)));
    EXPECT_EQ(pushes.next().value(0)["kind"].toString(), "finished");
    EXPECT_EQ(pushes.posted(), 2);
}
