// The phone's conversations with a Claude Code agent, over the loopback
// relay, on real transcript and session files in a temporary home:
// subscribing (full loads, resuming, refusals), following the agent live
// (new entries, new sessions, replaced transcripts, the screen while no
// transcript is found, held asks, chat switched off, the agent gone), what
// the phone may do with each agent, older pages that tile back to the start,
// skills, and the wiring that lets the phone reach all of it.
#include "Services/Phone/PhoneConversations.h"

#include "Model/AgentRow.h"
#include "Services/Phone/PhoneHandlers.h"
#include "Services/Transcript/TranscriptSessionActor.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;
using History = RelayMessage::History;
using Delta = RelayMessage::Delta;

namespace {

// The two ids name two separate sessions. A transcript file takes its name from one of them, so a
// row moved from sessionA to sessionB points at another file. Tests with several agents pass their
// own pids in place of agentPid.
const QString sessionA = QStringLiteral("0b6f5b8e-5c55-4a43-9f0e-2d8a1e0c7f11");
const QString sessionB = QStringLiteral("7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e");
const qint32 agentPid = 4242;

// A terminal whose screen the test sets; counts its reads.
class ScreenAdapter final : public PromptAdapter {
public:
    // Neither check nor multiline gets in the way of a prompt, so where a test expects one to be
    // blocked, the reason comes from elsewhere. send fails whatever it is given: the tests ask
    // what the phone may do and deliver no prompt.
    bool multiline() const override { return false; }
    std::optional<PromptBlock> check() const override { return std::nullopt; }
    std::optional<PromptBlock> send(const QString&, const Confirm&) const override { return PromptBlock::sendFailed; }
    std::optional<QString> screen() const override
    {
        // The text and the counter share one lock, so screen may be called from another thread
        // than show and reads. screen is const in the interface although it counts, hence the
        // mutable counter and mutex.
        QMutexLocker locker(&m_lock);
        ++m_reads;
        return m_text;
    }
    void show(const QString& text)
    {
        QMutexLocker locker(&m_lock);
        m_text = text;
    }
    int reads() const
    {
        QMutexLocker locker(&m_lock);
        return m_reads;
    }

private:
    mutable QMutex m_lock;
    QString m_text;
    mutable int m_reads = 0;
};

// One transcript line whose text is the line's number and then filler, so a test can tell lines
// apart and still choose their size. userLine(3, 2) gives
// {"type":"user","uuid":"u3","message":{"content":"m3 aa"}} and a newline. The wrapper adds 54
// bytes plus twice the digits of the number: 10 bytes of filler make a 66 byte line for a
// one-digit number.
QByteArray userLine(int i, qsizetype textBytes)
{
    return R"({"type":"user","uuid":"u)" + QByteArray::number(i) + R"(","message":{"content":"m)"
        + QByteArray::number(i) + " " + QByteArray(textBytes, 'a') + "\"}}\n";
}

// Appends `lines` user lines numbered from `first` to `path`; answers each
// line's start.
QList<quint64> appendLines(const QString& path, int first, int lines, qsizetype textBytes)
{
    // The folders do not exist in a fresh temporary home, and opening a file does not create them.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Append mode puts the position at the end of what is there, so the offsets below count from
    // the start of the file, not of this call. EXPECT rather than ASSERT, because a fatal
    // assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(file.open(QIODevice::Append));
    QList<quint64> starts;
    for (int i = first; i < first + lines; ++i) {
        // Taken before the write, so it is the offset of the line's first byte. Three one-digit
        // lines with 10 bytes of filler start at 0, 66 and 132. Tests derive entry numbers and
        // page positions from these offsets.
        starts.append(quint64(file.pos()));
        file.write(userLine(i, textBytes));
    }
    return starts;
}

QList<quint64> writeTranscript(const QString& path, int lines, qsizetype textBytes)
{
    // The old file is removed first, so this replaces a transcript where appendLines extends it.
    // Calling it on a transcript that is being followed is how a test replaces one under the
    // service.
    QFile::remove(path);
    return appendLines(path, 0, lines, textBytes);
}

const RelayMessage::Skill* skillNamed(const QList<RelayMessage::Skill>& items, const QString& name)
{
    // The result points into `items`, so the list has to outlive it. Without a match the answer is
    // null, which callers check before they read the skill.
    for (const RelayMessage::Skill& skill : items) {
        if (skill.name == name)
            return &skill;
    }
    return nullptr;
}

// The texts of entries, for comparing.
QStringList texts(const QList<RelayMessage::Entry>& entries)
{
    // Only the part before the first space is kept, which drops the filler: "m3 aaaa" becomes
    // "m3". An entry without text adds an empty string, so the count still matches the number of
    // entries.
    QStringList made;
    for (const RelayMessage::Entry& entry : entries)
        made.append(entry.text.value_or(QString()).section(u' ', 0, 0));
    return made;
}

// Puts the service under test between a connected bridge and the temporary home, and records what
// it sends. Order of the members matters: the references below are bound to parts of `fixture`, so
// it comes first, and `conversations` comes last, so it is destroyed before the things its
// callbacks use. Those callbacks hold `this`, so a Phone must stay where it was built.
struct Phone {
    test::PhoneBridgeFixture fixture;
    AppSettings& settings = fixture.ports.settings;
    const test::TempHome& home = fixture.ports.home;
    MobileBridge* bridge = nullptr;
    // Everything the service sent, in order.
    QList<RelayMessage> sent;
    // The held ask of each agent.
    QHash<ProcessKey, RelayMessage::PendingAsk> asks;
    // Every agent's terminal.
    std::shared_ptr<ScreenAdapter> terminal = std::make_shared<ScreenAdapter>();
    std::optional<PromptBlock> noTerminal; // set: no agent has a terminal, for this reason
    int accessChanges = 0;
    std::unique_ptr<PhoneConversations> conversations;

    Phone()
    {
        fixture.storePairing();
        bridge = &fixture.connected();
        // With chat off a subscribe is answered with "disabled", so tests start with it on and
        // switch it off where that is the point.
        settings.setMobileChatEnabled(true);
        conversations = std::make_unique<PhoneConversations>(
            *fixture.ports.monitor, settings, environment(),
            [this](const QString& id) { return bridge->agent(id); },
            [this](const RelayMessage& message) {
                // Recorded before it goes to the bridge, so tests can check the service's output
                // and its order without waiting for the relay to deliver it.
                sent.append(message);
                bridge->send(message);
            },
            [this](const ProcessKey& agent) {
                // Looked up at the time of the call, so a test changes what is held just by
                // editing `asks`. No entry means that no ask is held.
                return asks.contains(agent) ? std::optional(asks[agent]) : std::nullopt;
            });
        conversations->onAccessChange = [this] { ++accessChanges; };
        PhoneConversations* service = conversations.get();
        // The routes do what the app's own wiring does for these four kinds, so a test can go
        // through the relay with phoneSends or call the service directly. The body is dereferenced
        // unchecked because a route gets only messages of its kind.
        bridge->requests().route(RelayMessage::Kind::subscribe, [service](const RelayMessage& message) {
            service->subscribe(*message.get<RelayMessage::Subscribe>());
        });
        bridge->requests().route(
            RelayMessage::Kind::unsubscribe, [service](const RelayMessage&) { service->close(); });
        bridge->requests().route(RelayMessage::Kind::getHistory, [service](const RelayMessage& message) {
            service->history(*message.get<RelayMessage::GetHistory>());
        });
        bridge->requests().route(RelayMessage::Kind::getSkills, [service](const RelayMessage& message) {
            service->skills(*message.get<RelayMessage::GetSkills>());
        });
    }

    // The live environment in the temporary home, with a fast loop, a fixed
    // clock and the test's terminal.
    PhoneConversations::Environment environment()
    {
        // Starts from the live environment so that files are really looked up and read, then
        // replaces what would make a test slow or unpredictable.
        PhoneConversations::Environment made = PhoneConversations::Environment::live();
        // A clock that stands still lets tests compare a whole error message, its time included,
        // with History::failure built from the same number.
        made.now = [] { return 1765000000.0; };
        made.tick = 20ms;
        made.screenEvery = 150ms;
        // Both `noTerminal` and `terminal` are read when the service asks, so a test can change
        // the answer between two calls. A reason in `noTerminal` wins over the adapter.
        made.target = [this](const AgentRow&) -> PromptValidator::Target {
            if (noTerminal)
                return *noTerminal;
            return std::shared_ptr<const PromptAdapter>(terminal);
        };
        return made;
    }

    QString projectFile(const QString& sessionId) const
    {
        // The folder does not have to match the row's working directory: the last test puts its
        // transcript under another folder, for a row with no directory set, and it is found too.
        // The session id in the file name is what has to match.
        return home.file(QStringLiteral(".claude/projects/-work-app/") + sessionId + QStringLiteral(".jsonl"));
    }
    // A Claude Code agent in session `sessionId`, in the monitor's list.
    AgentRow agent(std::optional<QString> sessionId = sessionA, qint32 pid = agentPid)
    {
        // An idle agent that may be viewed and prompted once its transcript exists; tests change
        // the returned copy to get other cases. The pid and the start time together tell processes
        // apart, and the working directory is where project skills are looked for.
        AgentRow row;
        row.pid = pid;
        row.startSec = 1765000000;
        row.kind = AgentKind::claude;
        row.status = AgentStatus::idle;
        row.edit().cwd = home.file(QStringLiteral("work/app"));
        row.edit().claudeSessionId = std::move(sessionId);
        return row;
    }
    // Replaces the monitor's whole list. Leaving a row out is therefore how a test ends an agent,
    // and a changed row takes effect only when it is listed again.
    void list(const QList<AgentRow>& rows) { fixture.ports.monitor->setAgents(rows); }
    // The id belongs to the process, not to its session or status, so it stays valid when a test
    // moves the row to another session.
    QString idOf(const AgentRow& row) { return bridge->agentIds().id(row.member()); }
    // Claude Code's session file for the agent.
    void writeSession(qint32 pid, const QString& sessionId, const QString& status, const QString& waitingFor = {})
    {
        // The values go in with one multi-argument arg call, which does not look for placeholders
        // inside text already inserted; the pid is turned into a string for that overload. An
        // empty `waitingFor` is written as an empty string, not left out.
        home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid),
            QStringLiteral(R"({"pid":%1,"sessionId":"%2","status":"%3","waitingFor":"%4"})")
                .arg(QString::number(pid), sessionId, status, waitingFor)
                .toUtf8());
    }

    void subscribe(const AgentRow& row, std::optional<QString> session = {}, std::optional<qint64> since = {})
    {
        // The task is kept in a variable so that its end can be awaited. When it is done the
        // answer is already in `sent`, so tests may count histories straight after this call.
        const Task<void> subscribing = conversations->subscribe({idOf(row), session, since, 0});
        EXPECT_TRUE(test::eventually([&] { return subscribing.isDone(); }));
    }

    // The bodies of kind `Body` sent from `from` on.
    template <typename Body> QList<Body> bodies(qsizetype from = 0) const
    {
        // `from` is an index into `sent`. Tests note sent.size() just before they act and pass it
        // here, which hides earlier messages. Messages of other kinds are skipped, and the rest
        // keep their order.
        QList<Body> made;
        for (const RelayMessage& message : sent.mid(from)) {
            if (const Body* body = message.get<Body>())
                made.append(*body);
        }
        return made;
    }
    // Waits until a history page or error sent from `from` on is done;
    // answers its batches.
    QList<History> awaitPage(qsizetype from)
    {
        // A page may come in several batches, and only the last has `done` set. A refusal is a
        // single history with `done` set, so it ends the wait as well. With `from` at 0 a page
        // sent earlier in the test already satisfies it.
        QList<History> page;
        EXPECT_TRUE(test::eventually([&] {
            page = bodies<History>(from);
            return !page.isEmpty() && page.last().done;
        }));
        return page;
    }
    template <typename Body> QList<Body> awaitBodies(qsizetype from, qsizetype count)
    {
        // `count` is a minimum: the answer may hold more if more had been sent by then. A test
        // that needs an exact number checks it separately.
        QList<Body> made;
        EXPECT_TRUE(test::eventually([&] {
            made = bodies<Body>(from);
            return made.size() >= count;
        }));
        return made;
    }
};

// Checks that `page` is a full load of `sessionId`: reset first, done and
// the page's place last. Answers the entries' texts.
QStringList fullLoad(const QList<History>& page, const QString& id, const QString& sessionId)
{
    QStringList made;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const bool last = i == page.size() - 1;
        EXPECT_EQ(page[i].targetId, id);
        EXPECT_EQ(page[i].session, PhoneConversations::token(sessionId));
        // Reset tells the phone to drop what it holds, so it may stand only on the first batch; on
        // a later one it would discard the batches before it. A page of a single batch is first
        // and last at once and carries both marks.
        EXPECT_EQ(page[i].reset, i == 0 ? std::optional(true) : std::nullopt);
        EXPECT_EQ(page[i].done, last);
        // `before` repeats the position of a request for an older page, so a load that answers a
        // subscribe has none.
        EXPECT_FALSE(page[i].error || page[i].before);
        if (last) {
            // Exactly one of the two: either a position from which the next older page can be
            // asked for, or the mark that the transcript's start has been reached. Both or neither
            // would leave the phone unsure whether to go on.
            EXPECT_NE(bool(page[i].older), bool(page[i].start));
        } else {
            EXPECT_FALSE(page[i].older || page[i].start);
        }
        made += texts(page[i].entries);
    }
    return made;
}

} // namespace

TEST(PhoneConversations, SubscribingLoadsInFullAndResumesWhereThePhoneIs)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    const QString path = phone.projectFile(sessionA);
    // About 40 lines of 1000 bytes: the newest page needs several batches.
    const QList<quint64> starts = writeTranscript(path, 50, 1000);
    const QString id = phone.idOf(row);

    phone.subscribe(row);
    const QList<History> page = phone.awaitPage(0);
    EXPECT_GE(page.size(), 3);
    const QStringList loaded = fullLoad(page, id, sessionA);
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_EQ(loaded.last(), QStringLiteral("m49"));
    // Then the state, once.
    const QList<Delta> told = phone.awaitBodies<Delta>(0, 1);
    EXPECT_EQ(told[0].status, QStringLiteral("idle"));
    EXPECT_TRUE(told[0].entries.isEmpty());
    ASSERT_TRUE(phone.conversations->current());

    // The phone holds the session up to line 47: that line again and the newer ones.
    const QString token = PhoneConversations::token(sessionA);
    // Marks the end of the first load, so the resumed page is looked for only among later
    // messages.
    qsizetype from = phone.sent.size();
    phone.subscribe(row, token, qint64(starts[47]) * 100);
    QList<History> resumed = phone.awaitPage(from);
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(texts(resumed[0].entries), (QStringList {"m47", "m48", "m49"}));
    EXPECT_EQ(resumed[0].session, token);
    // Without reset the phone keeps what it has and adds to it. A resumed page also says nothing
    // about older entries, since the phone's earlier load already told it where those begin.
    EXPECT_FALSE(resumed[0].reset || resumed[0].older || resumed[0].start || resumed[0].error);

    // Another session's token, a session without a position, or a position
    // that cannot be continued: loaded in full again.
    const struct {
        const char* name;
        std::optional<QString> session;
        std::optional<qint64> since;
    } reloads[] = {
        {"another token", QStringLiteral("0123456789abcdef"), qint64(starts[47]) * 100},
        {"no position", token, std::nullopt},
        {"a position inside a line", token, qint64(starts[47] + 5) * 100},
    };
    for (const auto& reload : reloads) {
        from = phone.sent.size();
        phone.subscribe(row, reload.session, reload.since);
        EXPECT_EQ(fullLoad(phone.awaitPage(from), id, sessionA), loaded) << reload.name;
    }
}

TEST(PhoneConversations, RefusedSubscriptionsAnswerOneErrorHistory)
{
    Phone phone;
    const AgentRow claude = phone.agent(sessionA, 11);
    AgentRow codex = phone.agent(sessionB, 12);
    codex.kind = AgentKind::codex;
    const AgentRow noSession = phone.agent(std::nullopt, 13);
    const AgentRow noFile = phone.agent(sessionB, 14);
    phone.list({claude, codex, noSession, noFile});
    writeTranscript(phone.projectFile(sessionA), 3, 10);

    // The first three refusals leave no conversation. The last two leave one open without a
    // transcript, because a session id or a file may still turn up and the loop can then load it.
    const struct {
        const char* name;
        QString id;
        bool chat;
        QString error;
        bool staysOpen;
    } cases[] = {
        {"chat off", phone.idOf(claude), false, "disabled", false},
        {"an id the bridge does not know", "nobody", true, "unknown_agent", false},
        {"a Codex agent", phone.idOf(codex), true, "unknown_agent", false},
        {"no session id", phone.idOf(noSession), true, "no_transcript", true},
        {"no transcript file", phone.idOf(noFile), true, "no_transcript", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A conversation is open before each: a refused subscribe ends it too.
        phone.settings.setMobileChatEnabled(true);
        phone.subscribe(claude);
        phone.awaitPage(0);
        phone.settings.setMobileChatEnabled(c.chat);
        const qsizetype from = phone.sent.size();
        // Called directly and not through the helper, which takes a row: one case uses an id that
        // belongs to no row.
        const Task<void> subscribing = phone.conversations->subscribe({c.id, std::nullopt, std::nullopt, 0});
        ASSERT_TRUE(test::eventually([&] { return subscribing.isDone(); }));
        // The task is done, so a second answer would be here already; the size check therefore
        // proves that a refusal is answered once.
        const QList<History> answers = phone.bodies<History>(from);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0], History::failure(c.id, c.error, false, 1765000000.0));
        ASSERT_EQ(bool(phone.conversations->current()), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(phone.conversations->current()->id, c.id);
        }
    }
}

TEST(PhoneConversations, OfTwoQuickSubscriptionsOnlyTheSecondSends)
{
    Phone phone;
    const AgentRow first = phone.agent(sessionA, 21);
    const AgentRow second = phone.agent(sessionB, 22);
    phone.list({first, second});
    writeTranscript(phone.projectFile(sessionA), 5, 10);
    writeTranscript(phone.projectFile(sessionB), 5, 10);

    // Nothing is awaited between the two calls, so the second takes over while the first may still
    // be loading. Both tasks have to end, but the first must not send its page once it has been
    // replaced.
    const Task<void> one = phone.conversations->subscribe({phone.idOf(first), std::nullopt, std::nullopt, 0});
    const Task<void> two = phone.conversations->subscribe({phone.idOf(second), std::nullopt, std::nullopt, 0});
    ASSERT_TRUE(test::eventually([&] { return one.isDone() && two.isDone(); }));
    const QList<History> pages = phone.bodies<History>();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].targetId, phone.idOf(second));
    EXPECT_EQ(pages[0].session, PhoneConversations::token(sessionB));
    for (const Delta& delta : phone.bodies<Delta>())
        EXPECT_EQ(delta.targetId, phone.idOf(second));
    ASSERT_TRUE(phone.conversations->current());
    EXPECT_EQ(phone.conversations->current()->member, second.member());
}

TEST(PhoneConversations, TheLoopSendsNewEntriesAndReloadsANewSessionOrReplacedTranscript)
{
    Phone phone;
    AgentRow row = phone.agent();
    phone.list({row});
    const QString path = phone.projectFile(sessionA);
    writeTranscript(path, 3, 10);
    const QString id = phone.idOf(row);
    phone.subscribe(row);
    phone.awaitPage(0);
    // Waits for the first state too. If it came after the mark below, it would be taken for one of
    // the deltas with new entries and fail the check that those carry no state.
    phone.awaitBodies<Delta>(0, 1);

    // Lines appended come as deltas, in order, without the state again.
    qsizetype from = phone.sent.size();
    appendLines(path, 3, 2, 10);
    QStringList arrived;
    ASSERT_TRUE(test::eventually([&] {
        // Rebuilt on each poll, since the deltas are read again from the mark. The two lines may
        // come in one delta or in two, depending on when the loop reads, so only the joined order
        // is checked.
        arrived.clear();
        for (const Delta& delta : phone.bodies<Delta>(from))
            arrived += texts(delta.entries);
        return arrived.size() >= 2;
    }));
    EXPECT_EQ(arrived, (QStringList {"m3", "m4"}));
    for (const Delta& delta : phone.bodies<Delta>(from)) {
        EXPECT_EQ(delta.session, PhoneConversations::token(sessionA));
        EXPECT_FALSE(delta.status || delta.ask);
    }

    // The transcript replaced by a shorter one: loaded afresh.
    from = phone.sent.size();
    // Five lines of 66 bytes, 330 in all, give way to two lines of 132. The place reached in the
    // old file lies beyond the new one's end, so reading on from there would miss both lines.
    writeTranscript(path, 2, 10);
    EXPECT_EQ(fullLoad(phone.awaitPage(from), id, sessionA), (QStringList {"m0", "m1"}));

    // The agent moves to another session: that session's transcript, under
    // its own token, then the state.
    writeTranscript(phone.projectFile(sessionB), 1, 10);
    row.edit().claudeSessionId = sessionB;
    from = phone.sent.size();
    phone.list({row});
    EXPECT_EQ(fullLoad(phone.awaitPage(from), id, sessionB), QStringList {"m0"});
    const QList<Delta> told = phone.awaitBodies<Delta>(from, 1);
    EXPECT_EQ(told[0].session, PhoneConversations::token(sessionB));
    EXPECT_TRUE(told[0].status);
}

TEST(PhoneConversations, WorkingSubagentsComeInADeltaOfTheirOwn)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    const QString path = phone.projectFile(sessionA);
    writeTranscript(path, 1, 10);
    phone.subscribe(row);
    phone.awaitPage(0);

    // The agent starts a subagent, which runs a command.
    const QString folder = QStringLiteral(".claude/projects/-work-app/") + sessionA + QStringLiteral("/subagents/");
    // The subagent's files are in place before the line that starts it is appended, so they can be
    // found as soon as the loop reads that line. The toolUseId "task1" is what ties them to the
    // tool call, and it is also the id the phone gets.
    phone.home.write(folder + QStringLiteral("agent-s1.meta.json"),
        R"({"toolUseId":"task1","description":"Slice 1","agentType":"Explore"})");
    // The subagent's last message stops for a tool call that has no result yet, so it counts as
    // still working.
    phone.home.write(folder + QStringLiteral("agent-s1.jsonl"),
        R"({"type":"assistant","message":{"stop_reason":"tool_use","content":[{"type":"tool_use","id":"x","name":"Bash","input":{"command":"ls"}}]}})"
        "\n");
    const qsizetype from = phone.sent.size();
    QFile transcript(path);
    ASSERT_TRUE(transcript.open(QIODevice::Append));
    transcript.write(R"({"type":"assistant","uuid":"ctask1","message":{"content":[{"type":"tool_use","id":"task1","name":"Task","input":{"description":"Look around","subagent_type":"Explore"}}]}})"
                     "\n");
    // Closing writes out what the file object has buffered; until then the loop might not see the
    // line.
    transcript.close();

    QList<Delta> told;
    ASSERT_TRUE(test::eventually([&] {
        told = phone.bodies<Delta>(from);
        // The new line also causes a delta with its entry, and the first state may still arrive
        // here. Only deltas with subagents are kept, so the checks below show that those carry
        // nothing else.
        told.removeIf([](const Delta& delta) { return !delta.subagents; });
        return !told.isEmpty();
    }));
    EXPECT_TRUE(told[0].entries.isEmpty());
    EXPECT_FALSE(told[0].status || told[0].ask);
    ASSERT_EQ(told[0].subagents->size(), 1);
    EXPECT_EQ(told[0].subagents->at(0).id, QStringLiteral("task1"));
    EXPECT_EQ(told[0].subagents->at(0).name, QStringLiteral("Explore"));
}

TEST(PhoneConversations, WithoutTranscriptTheScreenGoesOutWhenItChangesUntilTheTranscriptAppears)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    const QString id = phone.idOf(row);
    // Set before subscribing, as the first read of the screen should already find it. The escape
    // sequences around "Thinking" switch bold on and off and must not reach the phone.
    phone.terminal->show(QStringLiteral("$ claude\n\x1b[1mThinking\x1b[0m…"));
    phone.subscribe(row);
    ASSERT_EQ(phone.awaitPage(0).last().error, QStringLiteral("no_transcript"));

    // The screen, printable, once; more reads of the same screen send nothing.
    const QList<RelayMessage::Screen> first = phone.awaitBodies<RelayMessage::Screen>(0, 1);
    EXPECT_EQ(first[0].targetId, id);
    EXPECT_EQ(first[0].text, QStringLiteral("$ claude\nThinking…"));
    const int reads = phone.terminal->reads();
    // Two more reads, not one: a read is counted before its result is handled, so only when the
    // second has begun is the first surely dealt with. After that a repeated screen would show up
    // in `sent`.
    ASSERT_TRUE(test::eventually([&] { return phone.terminal->reads() >= reads + 2; }));
    EXPECT_EQ(phone.bodies<RelayMessage::Screen>().size(), 1);
    phone.terminal->show(QStringLiteral("$ claude\nDone"));
    // The count starts from the beginning of `sent`, so the second screen is the changed one.
    EXPECT_EQ(phone.awaitBodies<RelayMessage::Screen>(0, 2).last().text, QStringLiteral("$ claude\nDone"));

    // The transcript appears: loaded, and the screen is no longer read.
    const qsizetype from = phone.sent.size();
    writeTranscript(phone.projectFile(sessionA), 2, 10);
    EXPECT_EQ(fullLoad(phone.awaitPage(from), id, sessionA), (QStringList {"m0", "m1"}));
    ASSERT_TRUE(phone.conversations->current());
    EXPECT_TRUE(phone.conversations->current()->transcript);
}

TEST(PhoneConversations, ChatSwitchedOffOrTheAgentGoneEndsTheConversation)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    writeTranscript(phone.projectFile(sessionA), 2, 10);
    const QString id = phone.idOf(row);
    const History disabled = History::failure(id, QStringLiteral("disabled"), false, 1765000000.0);

    // The poll loop notices the switch, ends the conversation and has the
    // phone's picture renewed.
    phone.subscribe(row);
    phone.awaitPage(0);
    qsizetype from = phone.sent.size();
    phone.settings.setMobileChatEnabled(false);
    // Only the setting was changed and the service was not told, so the conversation can end here
    // only because the loop looks at the switch itself.
    ASSERT_TRUE(test::eventually([&] { return !phone.conversations->current(); }));
    EXPECT_EQ(phone.bodies<History>(from), QList<History> {disabled});
    EXPECT_EQ(phone.accessChanges, 1);

    // So does the change of the switches when it comes first.
    phone.settings.setMobileChatEnabled(true);
    phone.subscribe(row);
    from = phone.sent.size();
    phone.settings.setMobileChatEnabled(false);
    // There is no wait between the switch and this call, and the checks follow at once:
    // settingsChanged has to end the conversation before it returns, not leave it to the next
    // round of the loop.
    phone.conversations->settingsChanged();
    EXPECT_FALSE(phone.conversations->current());
    EXPECT_EQ(phone.bodies<History>(from), QList<History> {disabled});

    // The agent's process ends: its row goes, and so does the conversation.
    phone.settings.setMobileChatEnabled(true);
    phone.subscribe(row);
    from = phone.sent.size();
    // An empty list stands for the ended process. The loop then no longer finds the agent, and the
    // phone is told "unknown_agent", the same word as for an id that was not known to begin with.
    phone.list({});
    ASSERT_TRUE(test::eventually([&] { return !phone.conversations->current(); }));
    EXPECT_EQ(phone.bodies<History>(from),
        QList<History> {History::failure(id, QStringLiteral("unknown_agent"), false, 1765000000.0)});
}

TEST(PhoneConversations, ANewHeldAskComesInOneDeltaBeforeTheEntries)
{
    Phone phone;
    // With prompts off the block is "disabled" even while the agent waits in a dialog, which gives
    // the delta below a definite reason to check.
    phone.settings.setMobilePromptsEnabled(false);
    AgentRow row = phone.agent();
    phone.list({row});
    const QString path = phone.projectFile(sessionA);
    writeTranscript(path, 1, 10);
    phone.subscribe(row);
    phone.awaitPage(0);
    phone.awaitBodies<Delta>(0, 1);

    // The agent asks, and writes lines, in one cycle.
    RelayMessage::PendingAsk ask;
    ask.askId = QStringLiteral("ask-1");
    ask.tool = QStringLiteral("Bash");
    // Too long for one frame: shortened until the delta fits.
    ask.summary = QString(20000, u'x');
    row.status = AgentStatus::waiting;
    qsizetype from = phone.sent.size();
    // The ask and the lines are there before the changed row is listed, with no wait between, so
    // one round can find them together. The order of the deltas is then the service's own choice:
    // the ask goes first, so the phone shows it before the entries.
    phone.asks.insert(row.member(), ask);
    appendLines(path, 1, 2, 10);
    phone.list({row});

    QList<Delta> deltas;
    ASSERT_TRUE(test::eventually([&] {
        deltas = phone.bodies<Delta>(from);
        QStringList arrived;
        for (const Delta& delta : deltas)
            arrived += texts(delta.entries);
        return arrived.size() >= 2;
    }));
    // Checked before the first delta and the rest are looked at separately, which needs both to
    // exist. The exact number is checked further down.
    ASSERT_GE(deltas.size(), 2);
    EXPECT_TRUE(deltas[0].entries.isEmpty());
    EXPECT_EQ(deltas[0].status, QStringLiteral("waiting"));
    EXPECT_EQ(deltas[0].canPrompt, false);
    EXPECT_EQ(deltas[0].promptBlock, QStringLiteral("disabled"));
    ASSERT_TRUE(deltas[0].ask && deltas[0].ask->held);
    EXPECT_EQ(deltas[0].ask->held->askId, QStringLiteral("ask-1"));
    EXPECT_TRUE(deltas[0].ask->held->isTruncated());
    // The 20000 character summary alone would exceed what one frame may carry. Measuring the
    // encoded message, not the text, also counts what the encoding adds.
    EXPECT_LE(RelayMessage(deltas[0]).encoded()->size(), RelayMessage::socketBudget);
    for (const Delta& delta : deltas.mid(1)) {
        EXPECT_FALSE(delta.status || delta.ask);
        EXPECT_FALSE(delta.entries.isEmpty());
    }
    EXPECT_EQ(deltas.size(), 2) << "one delta for the ask, one for the entries";

    // The ask answered: cleared, with the state.
    row.status = AgentStatus::working;
    from = phone.sent.size();
    phone.asks.clear();
    phone.list({row});
    const QList<Delta> cleared = phone.awaitBodies<Delta>(from, 1);
    // An answered ask is told with an explicit cleared value. Leaving the field out means no
    // change, as in the deltas with entries above, and the phone would go on showing the old ask.
    EXPECT_EQ(cleared[0].ask, RelayMessage::AskUpdate::cleared());
    EXPECT_EQ(cleared[0].status, QStringLiteral("working"));
}

TEST(PhoneConversations, TheStateSaysWhatAWaitingAgentMayBeAnsweredWith)
{
    Phone phone;
    writeTranscript(phone.projectFile(sessionA), 1, 10);
    const TerminalLocator orca = TerminalLocator::Orca {QStringLiteral("term_0f0e0d0c-0b0a-4909-8807-060504030201")};
    const TerminalLocator tmux = TerminalLocator::Tmux {QStringLiteral("/tmp/t/sock"), QStringLiteral("%1"), {}};
    AgentToolCall question;
    question.tool = QStringLiteral("ask_question");
    // Approving from the phone takes three things in these cases: an Orca terminal, replies
    // switched on, and a plain permission. The session file tells the last: "approve Bash" is a
    // permission, "input needed" a question, "approve plan" a plan. In the last case the tool call
    // wins, making a question of what the file calls a permission.
    const struct {
        const char* name;
        TerminalLocator terminal;
        const char* waitingFor; // in the session file
        bool replies;
        std::optional<AgentToolCall> toolCall;
        bool canApprove;
        std::optional<QString> asks;
    } cases[] = {
        {"a permission in Orca", orca, "approve Bash", true, {}, true, {}},
        {"a permission in Orca, replies off", orca, "approve Bash", false, {}, false, {}},
        {"a permission in tmux", tmux, "approve Bash", true, {}, false, {}},
        {"a question", orca, "input needed", true, {}, false, QStringLiteral("question")},
        {"a plan", orca, "approve plan", true, {}, false, QStringLiteral("plan")},
        {"the question tool", orca, "approve Bash", true, question, false, QStringLiteral("question")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentRow row = phone.agent();
        row.status = AgentStatus::waiting;
        row.edit().terminal = c.terminal;
        row.toolCall = c.toolCall;
        phone.list({row});
        phone.writeSession(row.pid, sessionA, QStringLiteral("waiting"), QString::fromLatin1(c.waitingFor));
        phone.settings.setMobileRepliesEnabled(c.replies);
        // Row, session file and switch are in place before the mark. The new subscribe then
        // replaces the conversation of the case before, so the first delta after the mark is the
        // state of this case.
        const qsizetype from = phone.sent.size();
        phone.subscribe(row);
        const Delta told = phone.awaitBodies<Delta>(from, 1).first();
        EXPECT_EQ(told.status, QStringLiteral("waiting"));
        EXPECT_EQ(told.canReply, false);
        EXPECT_EQ(told.canApprove, c.canApprove);
        EXPECT_EQ(told.asks, c.asks);
    }
}

TEST(PhoneConversations, WhatThePhoneMayDoWithEachAgent)
{
    Phone phone;
    const AgentRow base = phone.agent(sessionA, 31);
    writeTranscript(phone.projectFile(sessionA), 1, 10);
    // Changes a fresh copy of `base`, so what one case sets does not leak into another.
    const auto with = [&](auto change) {
        AgentRow row = base;
        change(row);
        return row;
    };
    const auto waiting = [](AgentRow& row) { row.status = AgentStatus::waiting; };
    const auto ready = [](AgentRow& row) { row.status = AgentStatus::ready; };
    using Block = std::optional<PromptBlock>;
    // The expected values are, in order: may view, may prompt, why not, a flag that is true here
    // when the agent cannot be viewed or has no terminal, and the status. The status is known only
    // while the conversation is open. Prompts switched off come before a dialog as the reason. A
    // busy or waiting session file overrides the row, while an idle one leaves it: ready stays
    // ready.
    const struct {
        const char* name;
        AgentRow row;
        bool chat, prompts;
        std::optional<PromptBlock> terminal; // the reason there is no adapter
        const char* session; // the status in its session file; empty: none
        bool open; // its conversation is open
        ChatAccess expected;
    } cases[] = {
        {"chat off", base, false, true, {}, "", false, {false, false, {}, true, {}}},
        {"no session id", with([](AgentRow& r) { r.edit().claudeSessionId.reset(); }), true, true, {}, "", false,
            {false, false, {}, true, {}}},
        {"a Codex agent", with([](AgentRow& r) { r.kind = AgentKind::codex; }), true, true, {}, "", false,
            {false, false, {}, true, {}}},
        {"prompts off", base, true, false, {}, "", false, {true, false, PromptBlock::disabled, false, {}}},
        {"waiting", with(waiting), true, true, {}, "", false, {true, false, PromptBlock::inDialog, false, {}}},
        {"waiting, prompts off", with(waiting), true, false, {}, "", false,
            {true, false, PromptBlock::disabled, false, {}}},
        {"no terminal", base, true, true, PromptBlock::terminalUnsupported, "", false,
            {true, false, PromptBlock::terminalUnsupported, true, {}}},
        {"may prompt", base, true, true, {}, "", false, {true, true, Block(), false, {}}},
        {"open: a ready row whose session is busy", with(ready), true, true, {}, "busy", true,
            {true, true, Block(), false, AgentStatus::working}},
        {"open: idle session of a ready row", with(ready), true, true, {}, "idle", true,
            {true, true, Block(), false, AgentStatus::ready}},
        {"open: the session waits", base, true, true, {}, "waiting", true,
            {true, false, PromptBlock::inDialog, false, AgentStatus::waiting}},
        {"open: the session waits, prompts off", base, true, false, {}, "waiting", true,
            {true, false, PromptBlock::disabled, false, AgentStatus::waiting}},
        {"open: no session file", with(ready), true, true, {}, "", true,
            {true, true, Block(), false, AgentStatus::ready}},
        {"open: no terminal", base, true, true, PromptBlock::noTerminal, "busy", true,
            {true, false, PromptBlock::noTerminal, true, AgentStatus::working}},
        {"open, chat off since", base, false, true, {}, "busy", true, {false, false, {}, true, AgentStatus::working}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An open conversation keeps the terminal it started with, and the session file keeps its
        // last status. Both would carry over into the next case, so both are removed first.
        phone.conversations->close();
        QFile::remove(phone.home.file(QStringLiteral(".claude/sessions/31.json")));
        if (*c.session)
            phone.writeSession(31, sessionA, QString::fromLatin1(c.session));
        phone.noTerminal = c.terminal;
        phone.list({c.row});
        // On for now even if the case wants it off, since a subscribe would be refused otherwise.
        // The case's own value is set after the subscribe.
        phone.settings.setMobileChatEnabled(true);
        phone.settings.setMobilePromptsEnabled(c.prompts);
        if (c.open) {
            phone.subscribe(c.row);
            ASSERT_TRUE(phone.conversations->current());
        }
        // Nothing waits between this and the check, so with chat off the conversation is still
        // open: the loop has had no turn to end it. That is why the last case expects no view but
        // still a status.
        phone.settings.setMobileChatEnabled(c.chat);
        EXPECT_EQ(phone.conversations->access(c.row), c.expected);
    }

    // An ask held for the agent: its dialog is up, whatever the row and the
    // session file say yet.
    phone.conversations->close();
    QFile::remove(phone.home.file(QStringLiteral(".claude/sessions/31.json")));
    phone.noTerminal.reset();
    phone.list({base});
    phone.settings.setMobileChatEnabled(true);
    phone.settings.setMobilePromptsEnabled(true);
    RelayMessage::PendingAsk held;
    held.askId = QStringLiteral("ask-1");
    phone.asks.insert(base.member(), held);
    EXPECT_EQ(phone.conversations->access(base), (ChatAccess {true, false, PromptBlock::inDialog, false, {}}));
    // The file says busy and the row says idle, and neither shows a dialog. The held ask alone
    // blocks prompting, while the status still comes from the file.
    phone.writeSession(31, sessionA, QStringLiteral("busy"));
    phone.subscribe(base);
    EXPECT_EQ(phone.conversations->access(base),
        (ChatAccess {true, false, PromptBlock::inDialog, false, AgentStatus::working}));
    phone.settings.setMobilePromptsEnabled(false);
    EXPECT_EQ(phone.conversations->access(base),
        (ChatAccess {true, false, PromptBlock::disabled, false, AgentStatus::working}));
}

TEST(PhoneConversations, SkillsComeFromTheOpenAgentsProjectAndHome)
{
    Phone phone;
    phone.home.write(QStringLiteral("work/app/.claude/skills/deploy/SKILL.md"),
        "---\ndescription: Ship it\n---\nbody\n");
    phone.home.write(QStringLiteral(".claude/skills/tidy/SKILL.md"), "---\ndescription: Tidy up\n---\nbody\n");
    const AgentRow row = phone.agent(sessionA, 41);
    // The second agent shares the first one's session and working directory. When it gets no
    // answer, that is therefore because its conversation is not the open one, not because it has
    // no skills.
    const AgentRow other = phone.agent(sessionA, 42);
    phone.list({row, other});
    const QString id = phone.idOf(row);

    // Nothing for an agent whose conversation is not open, an open one the
    // bridge no longer knows, or with chat off.
    const auto unanswered = [&](const QString& asked) {
        const qsizetype from = phone.sent.size();
        const Task<void> asking = phone.conversations->skills({asked, 0});
        // Waits for the task to end before counting. Otherwise an answer still on its way would be
        // missed and the check would pass too early.
        EXPECT_TRUE(test::eventually([&] { return asking.isDone(); }));
        EXPECT_EQ(phone.sent.size(), from) << qPrintable(asked);
    };
    unanswered(id);
    phone.subscribe(row);
    unanswered(phone.idOf(other));
    phone.settings.setMobileChatEnabled(false);
    unanswered(id);
    phone.settings.setMobileChatEnabled(true);
    phone.list({other});
    unanswered(id);
    // Lists the first agent again. It is the same process, so the id taken at the beginning is
    // still valid.
    phone.list({row, other});
    const qsizetype from = phone.sent.size();
    // Sent from the phone's side, so this request also passes through the relay and the route,
    // unlike those above, which call the service directly.
    phone.fixture.phoneSends(RelayMessage::GetSkills {id, 0});

    const QList<RelayMessage::Skills> answers = phone.awaitBodies<RelayMessage::Skills>(from, 1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].targetId, id);
    const RelayMessage::Skill* deploy = skillNamed(answers[0].items, QStringLiteral("deploy"));
    const RelayMessage::Skill* tidy = skillNamed(answers[0].items, QStringLiteral("tidy"));
    ASSERT_TRUE(deploy && tidy);
    EXPECT_EQ(deploy->source, QStringLiteral("project"));
    EXPECT_EQ(deploy->description, QStringLiteral("Ship it"));
    EXPECT_EQ(tidy->source, QStringLiteral("user"));
}

TEST(PhoneConversations, OlderPagesTileBackToTheStartInBatches)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    const QString id = phone.idOf(row);
    const QString path = phone.projectFile(sessionA);
    // Pages of 1000-byte entries, in several batches each; the newest page
    // and at least two older ones.
    const int lines = 240;
    const QList<quint64> starts = writeTranscript(path, lines, 1000);
    phone.subscribe(row);
    const QList<History> newest = phone.awaitPage(0);
    ASSERT_TRUE(newest.last().older);

    QList<qint64> seqs;
    for (const History& batch : newest) {
        for (const RelayMessage::Entry& entry : batch.entries)
            seqs.append(entry.seq);
    }
    // The position is text that the phone hands back as it came; it does not have to work one out.
    QString before = *newest.last().older;
    int pages = 0;
    bool reachedStart = false;
    // The limit of ten pages ends the loop if the positions stop moving back; the check for the
    // start below then fails instead of the test hanging.
    while (!reachedStart && pages < 10) {
        const qsizetype known = phone.sent.size();
        phone.fixture.phoneSends(RelayMessage::GetHistory {id, before, 0});
        const QList<History> page = phone.awaitPage(known);
        ++pages;
        if (pages == 1) {
            EXPECT_GE(page.size(), 3) << "a page comes in several batches";
        }
        for (qsizetype i = 0; i < page.size(); ++i) {
            const History& batch = page[i];
            const bool last = i == page.size() - 1;
            EXPECT_EQ(batch.targetId, id);
            EXPECT_EQ(batch.session, PhoneConversations::token(sessionA));
            // Each batch repeats the position that was asked for, so the phone can tell which
            // request it belongs to and does not take it for a new load.
            EXPECT_EQ(batch.before, before);
            EXPECT_EQ(batch.done, last);
            EXPECT_FALSE(batch.reset || batch.error);
            if (!last) {
                EXPECT_FALSE(batch.older || batch.start);
            }
            for (const RelayMessage::Entry& entry : batch.entries)
                seqs.append(entry.seq);
        }
        const History& last = page.last();
        EXPECT_NE(bool(last.older), bool(last.start));
        reachedStart = last.start.value_or(false);
        if (last.older)
            before = *last.older;
    }
    EXPECT_TRUE(reachedStart);
    // Pages come newest first but run forward inside, so the numbers collected are out of order.
    // Sorting keeps duplicates, so an overlap shows as a longer list and a gap as a shorter one.
    std::sort(seqs.begin(), seqs.end());
    // Every line once: the pages neither overlap nor leave gaps. A line's
    // only entry is numbered after the line's start.
    QList<qint64> expected;
    // The second line starts at byte 1056, so its entry has number 105600.
    for (const quint64 start : starts)
        expected.append(qint64(start) * 100);
    ASSERT_EQ(seqs.size(), expected.size());
    EXPECT_EQ(seqs, expected);
    EXPECT_GE(pages, 2);
}

TEST(PhoneConversations, HistoryErrorsAndOddPositions)
{
    Phone phone;
    const AgentRow row = phone.agent(sessionA, 51);
    const AgentRow noFile = phone.agent(sessionB, 52);
    phone.list({row, noFile});
    const QString id = phone.idOf(row);
    const QString path = phone.projectFile(sessionA);
    const QList<quint64> starts = writeTranscript(path, 5, 10);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString id;
        QString before;
        QString error; // empty: a page
        qsizetype entries = 0;
    };
    // The lines are 66 bytes long and start at 0, 66, 132, 198 and 264, so the file ends at 330. A
    // page before that position would hold the five lines.
    const QString end = QString::number(QFile(path).size());
    const QList<Case> cases {
        {"no conversation", [&] { phone.conversations->close(); }, id, end, QStringLiteral("unknown_agent")},
        {"chat off", [&] { phone.settings.setMobileChatEnabled(false); }, id, end, QStringLiteral("disabled")},
        {"another agent", [&] { phone.subscribe(row); }, phone.idOf(noFile), end, QStringLiteral("no_transcript")},
        {"no transcript yet", [&] { phone.subscribe(noFile); }, phone.idOf(noFile), end,
            QStringLiteral("no_transcript")},
        {"empty position", [&] { phone.subscribe(row); }, id, QString(), QStringLiteral("no_transcript")},
        {"letters", [] {}, id, QStringLiteral("12a"), QStringLiteral("no_transcript")},
        {"negative", [] {}, id, QStringLiteral("-5"), QStringLiteral("no_transcript")},
        {"too large", [] {}, id, QStringLiteral("18446744073709551616"), QStringLiteral("no_transcript")},
        {"plus sign", [] {}, id, QStringLiteral("+") + QString::number(starts[3]), QString(), 3},
        {"minus zero", [] {}, id, QStringLiteral("-0"), QString(), 0},
        {"beyond the end", [] {}, id, QString::number(QFile(path).size() + 100), QString(), 0},
        {"far beyond the end", [] {}, id, QStringLiteral("18446744073709551615"), QString(), 0},
        {"inside a line", [] {}, id, QString::number(starts[2] + 3), QString(), 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Set before `arrange`, because one case switches chat off there and the next needs it on
        // again to subscribe.
        phone.settings.setMobileChatEnabled(true);
        test.arrange();
        // Taken after `arrange`, so the page a subscribe loads is not counted as the answer to the
        // request.
        const qsizetype known = phone.sent.size();
        phone.conversations->history({test.id, test.before, 0});
        ASSERT_TRUE(test::eventually([&] { return !phone.bodies<History>(known).isEmpty(); }));
        const QList<History> answers = phone.bodies<History>(known);
        ASSERT_EQ(answers.size(), 1);
        const History answer = answers[0];
        EXPECT_EQ(answer.targetId, test.id);
        EXPECT_TRUE(answer.done);
        EXPECT_FALSE(answer.reset);
        if (!test.error.isEmpty()) {
            EXPECT_EQ(answer.error, test.error);
            EXPECT_TRUE(answer.session.isEmpty() && answer.entries.isEmpty());
            EXPECT_FALSE(answer.before || answer.older || answer.start);
        } else {
            EXPECT_FALSE(answer.error);
            // The position comes back exactly as it was sent, so "+198" is not tidied up to "198".
            EXPECT_EQ(answer.before, test.before);
            EXPECT_EQ(answer.entries.size(), test.entries);
            // Even an empty page says that the start is reached and offers no older position, so
            // the phone stops asking.
            EXPECT_EQ(answer.start, true);
            EXPECT_FALSE(answer.older);
        }
    }
}

TEST(PhoneConversations, AConversationClosedDuringThePageReadGetsNothing)
{
    Phone phone;
    const AgentRow row = phone.agent();
    phone.list({row});
    const QString id = phone.idOf(row);
    const QString path = phone.projectFile(sessionA);
    writeTranscript(path, 60, 1000);
    const QString end = QString::number(QFile(path).size());
    const std::function<void()> changes[] = {
        [&] { phone.conversations->close(); },
        [&] { phone.conversations->subscribe({id, std::nullopt, std::nullopt, 0}); }, // the same agent again
        [&] { phone.settings.setMobileChatEnabled(false); },
    };
    for (const auto& change : changes) {
        // Each change ends or replaces the conversation, or switches chat off, so every round
        // starts again with chat on and a fresh subscribe.
        phone.settings.setMobileChatEnabled(true);
        phone.subscribe(row);
        const qsizetype known = phone.sent.size();
        const Task<void> reading = phone.conversations->history({id, end, 0});
        // The premise of the test: the read must still be under way when the change is made. If it
        // were done, its page would already be out and the check below would say nothing about
        // closing.
        ASSERT_FALSE(reading.isDone());
        change();
        ASSERT_TRUE(test::eventually([&] { return reading.isDone(); }));
        // Other histories may follow, such as the load of the new subscribe or the "disabled"
        // error. They have no `before`, so the field singles out the page that must not be sent.
        for (const History& history : phone.bodies<History>(known))
            EXPECT_FALSE(history.before) << "no page for the request";
    }
}

TEST(PhoneConversations, TheOpenAgentsTargetIsTheOneChosenWhenItsConversationStarted)
{
    Phone phone;
    const AgentRow followed = phone.agent(sessionA, 61);
    // Same session, another pid. Together with the row below, this shows that the kept target
    // belongs to one process, not to a session or a pid.
    AgentRow other = followed;
    other.pid = 62;
    AgentRow reused = followed; // the same pid, another process
    reused.startSec += 7;
    phone.list({followed});
    // Two different reasons serve as labels: ambiguousTerminal is what the environment said when
    // the conversation started, noTerminal what it says later. Which one comes back shows whether
    // the kept target was used or the environment asked again.
    phone.noTerminal = PromptBlock::ambiguousTerminal;
    phone.subscribe(followed);
    // From now on the environment knows no terminal.
    phone.noTerminal = PromptBlock::noTerminal;
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(followed)), PromptBlock::ambiguousTerminal);
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(other)), PromptBlock::noTerminal);
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(reused)), PromptBlock::noTerminal);
    phone.conversations->close();
    // With the conversation closed its kept target is gone, so the same row now gets the
    // environment's current answer.
    EXPECT_EQ(std::get<PromptBlock>(phone.conversations->target(followed)), PromptBlock::noTerminal);
}

TEST(PhoneConversations, ThePhoneReachesTheConversationThroughTheBridge)
{
    // Uses the bare fixture and not Phone, whose constructor sets up routes of its own: here
    // PhoneHandlers has to provide them.
    test::PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.connected();
    AppSettings& settings = fixture.ports.settings;
    settings.setMobileChatEnabled(true);
    PhoneConversations::Environment environment = PhoneConversations::Environment::live();
    environment.tick = 20ms;
    const PhoneHandlers handlers = PhoneHandlers::install(bridge, *fixture.ports.monitor, settings, environment);

    AgentRow row;
    row.pid = 71;
    row.startSec = 1765000000;
    row.edit().claudeSessionId = sessionA;
    fixture.ports.monitor->setAgents({row});
    writeTranscript(
        fixture.ports.home.file(QStringLiteral(".claude/projects/-w/") + sessionA + QStringLiteral(".jsonl")), 2, 10);

    // The snapshot says the phone may open it.
    fixture.phoneSends(RelayMessage::GetSnapshot {});
    QList<RelayMessage::Snapshot> snapshots;
    ASSERT_TRUE(test::eventually([&] {
        // Read from the phone's end of the relay, so what is checked here has made the whole way
        // and not just left the service.
        snapshots = fixture.receivedBodies<RelayMessage::Snapshot>();
        return !snapshots.isEmpty();
    }));
    ASSERT_EQ(snapshots[0].agents.size(), 1);
    EXPECT_EQ(snapshots[0].agents[0].canView, true);
    // The id is taken from the snapshot, as a phone would, and not from the bridge; this shows
    // that the id it is given also opens the conversation.
    const QString id = snapshots[0].agents[0].id;

    fixture.phoneSends(RelayMessage::Subscribe {id, std::nullopt, std::nullopt, 0});
    QList<History> page;
    ASSERT_TRUE(test::eventually([&] {
        page = fixture.receivedBodies<History>();
        return !page.isEmpty() && page.last().done;
    }));
    EXPECT_EQ(fullLoad(page, id, sessionA), (QStringList {"m0", "m1"}));
    ASSERT_TRUE(handlers.conversations->current());

    fixture.phoneSends(RelayMessage::Unsubscribe {0});
    // The message still has to cross the relay, so the end is awaited.
    ASSERT_TRUE(test::eventually([&] { return !handlers.conversations->current(); }));

    // The bridge ends the conversation when its connection ends.
    fixture.phoneSends(RelayMessage::Subscribe {id, std::nullopt, std::nullopt, 0});
    ASSERT_TRUE(test::eventually([&] { return bool(handlers.conversations->current()); }));
    // Stopping is a direct call, so the conversation has to be closed by the time it returns, and
    // the check follows without a wait.
    bridge.stop();
    EXPECT_FALSE(handlers.conversations->current());
}
