// The phone's requests about an open conversation, over the loopback relay:
// skills read from a private project and home, older pages of a transcript
// generated in a temporary home that tile back to its start, the error
// answers, and nothing at all for a conversation closed mid-read.
#include "Services/Mobile/PhoneConversations.h"

#include "Model/AgentRow.h"
#include "Services/Mobile/Transcript/SkillCatalog.h"
#include "Services/Mobile/Transcript/TranscriptSessionActor.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using History = RelayMessage::History;

namespace {

const QString agentId = QStringLiteral("agent-1");
// Given to open() with each conversation and expected back as the session of every history batch.
const QString token = QStringLiteral("0123456789abcdef");

// Joins a real PhoneConversations to a paired bridge, so a test can call the service directly or
// send requests as the phone. Results show up in two places: sent holds what the service handed
// over, and the fixture holds what reached the phone. The callbacks capture this, so the object
// must stay where it was built.
struct Phone {
    // Must stay the first member: settings and home below are references into it.
    test::PhoneBridgeFixture fixture;
    AppSettings& settings = fixture.ports.settings;
    const test::TempHome& home = fixture.ports.home;
    // The agents the bridge knows, by phone id.
    QMap<QString, AgentRow> agents;
    // Everything the service sent, in order.
    QList<RelayMessage> sent;
    // Declared last so that it is destroyed first, while agents and sent, which its callbacks use,
    // still exist.
    std::unique_ptr<PhoneConversations> conversations;

    Phone()
    {
        // The pairing is stored before connected() so that the bridge has one to connect with.
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();
        settings.setMobileChatEnabled(true);
        PhoneConversations::Environment environment;
        // Keeps its own copy of the temporary home's path, so skills are looked up there and not
        // in the home of whoever runs the tests.
        environment.skills = [root = home.path()](const std::optional<QString>& cwd) {
            return SkillCatalog::list(cwd, root);
        };
        environment.now = [] { return 1765000000.0; };
        conversations = std::make_unique<PhoneConversations>(
            settings, environment,
            [this](const QString& id) { return agents.contains(id) ? std::optional(agents[id]) : std::nullopt; },
            [this, &bridge](const RelayMessage& message) {
                // Recorded before the bridge gets it, so sent shows what the service decided to
                // send, whatever happens to the message afterwards.
                sent.append(message);
                bridge.send(message);
            });
        // Requests from the phone reach the service only through these two routes. The returned
        // task is dropped and the answer arrives later as messages.
        bridge.requests().route(RelayMessage::Kind::getHistory, [this](const RelayMessage& message) {
            conversations->history(*message.get<RelayMessage::GetHistory>());
        });
        bridge.requests().route(RelayMessage::Kind::getSkills, [this](const RelayMessage& message) {
            conversations->skills(*message.get<RelayMessage::GetSkills>());
        });
    }

    void open(const QString& id, const QString& path)
    {
        // Passes no process for the agent, and the file at path need not exist: the skills test
        // opens a path it never writes.
        conversations->open({id, token, std::make_shared<TranscriptSessionActor>(path), {}, PromptBlock::noTerminal});
    }

    // The phone's messages of kind `Body` once there are `count` of them.
    template <typename Body> QList<Body> awaitBodies(qsizetype count)
    {
        QList<Body> bodies;
        // Waits for at least count, then checks for exactly count, so surplus messages that have
        // already arrived fail the test instead of being ignored.
        EXPECT_TRUE(test::eventually([&] {
            bodies = fixture.receivedBodies<Body>();
            return bodies.size() >= count;
        }));
        EXPECT_EQ(bodies.size(), count);
        return bodies;
    }
};

// One transcript line holding one user message. With i = 0 and textBytes = 10 the content is "m0
// aaaaaaaaaa" and the whole line, newline included, is 66 bytes; each extra digit in i adds two.
QByteArray userLine(int i, qsizetype textBytes)
{
    return R"({"type":"user","uuid":"u)" + QByteArray::number(i) + R"(","message":{"content":"m)"
        + QByteArray::number(i) + " " + QByteArray(textBytes, 'a') + "\"}}\n";
}

// A transcript of `lines` user lines; answers each line's start.
QList<quint64> writeTranscript(const QString& path, int lines, qsizetype textBytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QList<quint64> starts;
    for (int i = 0; i < lines; ++i) {
        // Taken before the write, so it is the offset of the line's first byte. The file is closed
        // when this function returns, so callers can read its full size.
        starts.append(quint64(file.pos()));
        file.write(userLine(i, textBytes));
    }
    return starts;
}

// Finds a skill whatever its place in the list. The pointer leads into items, so the list must
// outlive it; null means no such skill.
const RelayMessage::Skill* skillNamed(const QList<RelayMessage::Skill>& items, const QString& name)
{
    for (const RelayMessage::Skill& skill : items) {
        if (skill.name == name)
            return &skill;
    }
    return nullptr;
}

} // namespace

TEST(PhoneConversations, SkillsComeFromTheOpenAgentsProjectAndHome)
{
    Phone phone;
    // One skill lies under the agent's working directory and the other directly under the home, so
    // the answer has to merge both places and label them "project" and "user".
    phone.home.write(QStringLiteral("work/app/.claude/skills/deploy/SKILL.md"),
        "---\ndescription: Ship it\n---\nbody\n");
    phone.home.write(QStringLiteral(".claude/skills/tidy/SKILL.md"), "---\ndescription: Tidy up\n---\nbody\n");
    AgentRow row;
    row.pid = 4242;
    row.cwd = phone.home.file(QStringLiteral("work/app"));
    phone.agents.insert(agentId, row);
    // Both agents share one row, so any difference in how they are answered comes from which
    // conversation is open, not from their directories.
    phone.agents.insert(QStringLiteral("agent-2"), row);

    // Nothing for an agent whose conversation is not open, an open one the
    // bridge does not know, or with chat off.
    const auto unanswered = [&](const QString& id) {
        // Calls the service directly to get a task to wait on. Once it is done, an empty sent
        // proves that no answer is coming, not just that none has come yet.
        const Task<void> asking = phone.conversations->skills({id, 0});
        EXPECT_TRUE(test::eventually([&] { return asking.isDone(); }));
        EXPECT_TRUE(phone.sent.isEmpty()) << qPrintable(id);
    };
    unanswered(agentId);
    phone.open(QStringLiteral("gone"), phone.home.file(QStringLiteral("none.jsonl")));
    unanswered(QStringLiteral("gone"));
    phone.open(agentId, phone.home.file(QStringLiteral("none.jsonl")));
    // agent-1 is open now and agent-2 is known to the bridge, yet being known is not enough: only
    // the open conversation's agent is answered.
    unanswered(QStringLiteral("agent-2"));
    phone.settings.setMobileChatEnabled(false);
    unanswered(agentId);
    phone.settings.setMobileChatEnabled(true);
    phone.fixture.phoneSends(RelayMessage::GetSkills {agentId, 0});

    const QList<RelayMessage::Skills> answers = phone.awaitBodies<RelayMessage::Skills>(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].targetId, agentId);
    const RelayMessage::Skill* deploy = skillNamed(answers[0].items, QStringLiteral("deploy"));
    const RelayMessage::Skill* tidy = skillNamed(answers[0].items, QStringLiteral("tidy"));
    ASSERT_TRUE(deploy && tidy);
    EXPECT_EQ(deploy->source, QStringLiteral("project"));
    EXPECT_EQ(deploy->description, QStringLiteral("Ship it"));
    EXPECT_EQ(tidy->source, QStringLiteral("user"));
    // The four refused requests left nothing behind, so this one answer is all the service ever
    // sent.
    EXPECT_EQ(phone.sent.size(), 1);
}

// Walks a transcript backwards as a phone would: ask for what lies before a byte position, collect
// batches until one is marked done, then ask again from the position given in older, until a page
// reports the start.
TEST(PhoneConversations, OlderPagesTileBackToTheStartInBatches)
{
    Phone phone;
    const QString path = phone.home.file(QStringLiteral("session.jsonl"));
    // Pages of about 40 entries of 1000 bytes each: three batches a page.
    const int lines = 100;
    const QList<quint64> starts = writeTranscript(path, lines, 1000);
    const quint64 end = QFile(path).size();
    phone.open(agentId, path);

    QList<qint64> seqs;
    // Positions travel as decimal text. The first is the file's size, which asks for the newest
    // page.
    QString before = QString::number(end);
    int pages = 0;
    bool reachedStart = false;
    // The limit of 10 pages stops the loop if the positions never lead back to the start.
    while (!reachedStart && pages < 10) {
        // Counted before the request goes out, so that mid(known) below picks out only the batches
        // of this page.
        const qsizetype known = phone.fixture.receivedBodies<History>().size();
        phone.fixture.phoneSends(RelayMessage::GetHistory {agentId, before, 0});
        QList<History> page;
        ASSERT_TRUE(test::eventually([&] {
            page = phone.fixture.receivedBodies<History>().mid(known);
            return !page.isEmpty() && page.last().done;
        }));
        ++pages;
        if (pages == 1) {
            EXPECT_GE(page.size(), 3) << "the newest page comes in several batches";
        }
        for (qsizetype i = 0; i < page.size(); ++i) {
            const History& batch = page[i];
            const bool last = i == page.size() - 1;
            EXPECT_EQ(batch.targetId, agentId);
            EXPECT_EQ(batch.session, token);
            EXPECT_EQ(batch.before, before);
            EXPECT_EQ(batch.done, last);
            EXPECT_FALSE(batch.reset || batch.error);
            // Only the closing batch may say where the page ends, so a phone can't ask for the
            // next page before it has the whole of this one.
            if (!last) {
                EXPECT_FALSE(batch.older || batch.start);
            }
            for (const RelayMessage::Entry& entry : batch.entries)
                seqs.prepend(entry.seq); // placed back in order below
        }
        const History& last = page.last();
        // Compares presence, not values: exactly one of the two must be set. With neither, the
        // next round would ask for the same page again.
        EXPECT_NE(bool(last.older), bool(last.start));
        reachedStart = last.start.value_or(false);
        if (last.older)
            before = *last.older;
    }
    EXPECT_TRUE(reachedStart);
    std::sort(seqs.begin(), seqs.end());
    // Every line once: the pages neither overlap nor leave gaps. A line's
    // only entry is numbered after the line's start.
    QList<qint64> expected;
    // An entry's number is its line's byte offset times 100. The second line starts at byte 1056,
    // so its entry is 105600; the first line's is 0.
    for (const quint64 start : starts)
        expected.append(qint64(start) * 100);
    ASSERT_EQ(seqs.size(), expected.size());
    EXPECT_EQ(seqs, expected);
    // At least one request must have used an older position, or the joins between pages would go
    // untested.
    EXPECT_GE(pages, 2);
}

// Each case asks for one page and must get exactly one answer, either an error or a finished page.
// No agents are registered here, so unlike skills, history is served without the bridge knowing
// the agent.
TEST(PhoneConversations, HistoryErrorsAndOddPositions)
{
    Phone phone;
    const QString path = phone.home.file(QStringLiteral("session.jsonl"));
    const QList<quint64> starts = writeTranscript(path, 5, 10);
    struct Case {
        const char* name;
        // Runs just before the request. State carries over from case to case: those with an empty
        // function use the conversation that "empty position" opened, so the order of the table
        // matters.
        std::function<void()> arrange;
        QString id;
        QString before;
        QString error; // empty: a page
        qsizetype entries = 0;
    };
    const QString end = QString::number(QFile(path).size());
    // Chat is switched off while the conversation is still closed from the first case, so
    // "disabled" takes precedence over "unknown_agent". Lines are 66 bytes, so starts are 0, 66,
    // 132, 198 and 264. "+198" is accepted and gives the three lines before it; 430, past the end
    // at 330, and 135, inside the third line, give empty pages, not errors.
    const QList<Case> cases {
        {"no conversation", [&] { phone.conversations->close(); }, agentId, end, QStringLiteral("unknown_agent")},
        {"chat off", [&] { phone.settings.setMobileChatEnabled(false); }, agentId, end, QStringLiteral("disabled")},
        {"another agent", [&] { phone.open(agentId, path); }, QStringLiteral("agent-2"), end,
            QStringLiteral("no_transcript")},
        {"no transcript yet", [&] { phone.conversations->open({agentId, QString(), nullptr, {}, PromptBlock::noTerminal}); }, agentId, end,
            QStringLiteral("no_transcript")},
        {"empty position", [&] { phone.open(agentId, path); }, agentId, QString(), QStringLiteral("no_transcript")},
        {"letters", [] {}, agentId, QStringLiteral("12a"), QStringLiteral("no_transcript")},
        {"negative", [] {}, agentId, QStringLiteral("-5"), QStringLiteral("no_transcript")},
        {"plus sign", [] {}, agentId, QStringLiteral("+") + QString::number(starts[3]), QString(), 3},
        {"beyond the end", [] {}, agentId, QString::number(QFile(path).size() + 100), QString(), 0},
        {"inside a line", [] {}, agentId, QString::number(starts[2] + 3), QString(), 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Undoes the "chat off" case, and comes before arrange() so that case can still switch it
        // off.
        phone.settings.setMobileChatEnabled(true);
        test.arrange();
        const qsizetype known = phone.sent.size();
        phone.conversations->history({test.id, test.before, 0});
        ASSERT_TRUE(test::eventually([&] { return phone.sent.size() > known; }));
        // Five short lines fit in a single batch, so pages as well as errors come as one message.
        ASSERT_EQ(phone.sent.size(), known + 1);
        const History answer = *phone.sent.last().get<History>();
        EXPECT_EQ(answer.targetId, test.id);
        EXPECT_TRUE(answer.done);
        EXPECT_FALSE(answer.reset);
        if (!test.error.isEmpty()) {
            EXPECT_EQ(answer.error, test.error);
            EXPECT_TRUE(answer.session.isEmpty() && answer.entries.isEmpty());
            // An error doesn't even repeat the position that was asked for, unlike a page.
            EXPECT_FALSE(answer.before || answer.older || answer.start);
        } else {
            EXPECT_FALSE(answer.error);
            // The position comes back exactly as it was sent, plus sign included, so it must not
            // be rebuilt from the parsed number.
            EXPECT_EQ(answer.before, test.before);
            EXPECT_EQ(answer.entries.size(), test.entries);
            // Holds for the empty pages too: they count as having reached the start and offer no
            // older position.
            EXPECT_EQ(answer.start, true);
            EXPECT_FALSE(answer.older);
        }
    }
}

// Changes the situation while a page is being read and expects the result to be dropped. Reopening
// counts as a change even with the same agent, token and file, so comparing ids is not enough to
// tell whether the conversation is still the one asked about.
TEST(PhoneConversations, AConversationClosedDuringThePageReadGetsNothing)
{
    Phone phone;
    const QString path = phone.home.file(QStringLiteral("session.jsonl"));
    writeTranscript(path, 60, 1000);
    const QString end = QString::number(QFile(path).size());
    const std::function<void()> changes[] = {
        [&] { phone.conversations->close(); },
        [&] { phone.open(agentId, path); }, // the same agent opened again
        [&] { phone.settings.setMobileChatEnabled(false); },
    };
    for (const auto& change : changes) {
        // Each round starts again from chat on and a freshly opened conversation, since the round
        // before left one of them changed.
        phone.settings.setMobileChatEnabled(true);
        phone.open(agentId, path);
        const qsizetype known = phone.sent.size();
        const Task<void> reading = phone.conversations->history({agentId, end, 0});
        // The read must still be under way when the change is made, otherwise the round would
        // prove nothing.
        ASSERT_FALSE(reading.isDone());
        change();
        // Waits for the read to finish so that a wrongly sent page would already be in sent when
        // it is counted.
        ASSERT_TRUE(test::eventually([&] { return reading.isDone(); }));
        EXPECT_EQ(phone.sent.size(), known);
    }
}

// The target given to open() belongs to one process. Any other row, and the same row after
// close(), gets the environment's choice instead.
TEST(PhoneConversations, TheOpenAgentsTargetIsTheOneChosenWhenItsConversationStarted)
{
    Phone phone;
    AgentRow followed;
    followed.pid = 4242;
    followed.startSec = 1765000000;
    AgentRow other = followed;
    other.pid = 4343;
    AgentRow reused = followed; // the same pid, another process
    // Only the start time differs, so matching by pid alone would wrongly give this row the
    // followed agent's target.
    reused.startSec += 7;
    // ambiguousTerminal is chosen because it differs from the fallback, which shows which of the
    // two answered. The null transcript shows that the target doesn't depend on having one.
    phone.conversations->open({agentId, token, nullptr, followed.member(), PromptBlock::ambiguousTerminal});
    // The environment's choice for every other row: no terminal known.
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(followed)), PromptBlock::ambiguousTerminal);
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(other)), PromptBlock::noTerminal);
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(reused)), PromptBlock::noTerminal);
    phone.conversations->close();
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(followed)), PromptBlock::noTerminal);
}
