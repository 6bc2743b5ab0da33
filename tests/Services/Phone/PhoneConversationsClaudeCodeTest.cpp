// A phone conversation with the real Claude Code CLI, end to end: the CLI
// offline in a private tmux pane and home, the monitor's passes making it a
// row, the bridge paired with the test phone over the loopback relay and the
// phone's handlers installed as the application installs them. Everything is
// checked on the wire, as the phone sees it. Each test takes one agent
// through several scenarios in turn, since each start of the CLI costs
// seconds.

#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Transcript/TranscriptSession.h"
#include "Services/Hooks/ShellQuote.h"
#include "Support/PhoneAgentFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using Entry = RelayMessage::Entry;
using History = RelayMessage::History;
using Delta = RelayMessage::Delta;
using test::PhoneAgentFixture;

// The answers of the first two prompts are long, so that the transcript
// takes more than one page.
constexpr int longAnswer = 60000;

struct Conversation {
    PhoneAgentFixture& agent;
    QElapsedTimer lastPrompt {};

    // Sends a prompt, once the spacing of two prompts to one agent has
    // passed since the last one unless `spaced` is false; its request id.
    QString sendPrompt(const QString& text, bool spaced = true)
    {
        if (spaced && lastPrompt.isValid())
            agent.waitFor([&] { return lastPrompt.elapsed() > 2100; }, 5s);
        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        agent.send(RelayMessage::Prompt {requestId, agent.agentId, text, PhoneAgentFixture::now()});
        return requestId;
    }

    // The one result of prompt `requestId`, sent after `from`.
    std::optional<RelayMessage::PromptResult> resultOf(qsizetype from, const QString& requestId)
    {
        const auto result = agent.await<RelayMessage::PromptResult>(
            from, [&](const RelayMessage::PromptResult& result) { return result.requestId == requestId; }, 30s);
        // The prompt was admitted before its result came.
        lastPrompt.start();
        return result;
    }

    std::optional<RelayMessage::PromptResult> prompt(const QString& text)
    {
        const qsizetype from = agent.mark();
        return resultOf(from, sendPrompt(text));
    }

    void subscribe(std::optional<QString> session = std::nullopt, std::optional<qint64> since = std::nullopt)
    {
        agent.send(RelayMessage::Subscribe {agent.agentId, session, since, PhoneAgentFixture::now()});
    }

    // The history messages of one answer since `from`, up to the one that
    // is done; nothing when it did not come whole.
    std::optional<QList<History>> page(qsizetype from, std::chrono::milliseconds timeout = 30s)
    {
        QList<History> batches;
        const bool whole = agent.waitFor(
            [&] {
                batches.clear();
                for (const History& history : agent.bodiesSince<History>(from)) {
                    if (history.targetId != agent.agentId)
                        continue;
                    batches.append(history);
                    if (history.done)
                        return true;
                }
                return false;
            },
            timeout);
        return whole ? std::optional(batches) : std::nullopt;
    }

    // Every entry the deltas since `from` brought, in order.
    QList<Entry> deltaEntries(qsizetype from)
    {
        QList<Entry> entries;
        for (const Delta& delta : agent.bodiesSince<Delta>(from))
            entries += delta.entries;
        return entries;
    }

    // Waits until the agent is at its prompt again (its session file says
    // idle) and the phone was told it no longer works.
    bool settled(qsizetype from)
    {
        return agent.waitFor(
            [&] { return agent.sessionStatus() == QStringLiteral("idle") && toldStatus(from) != QStringLiteral("working"); },
            45s);
    }

    // The status the deltas since `from` told last; nothing when none did.
    std::optional<QString> toldStatus(qsizetype from)
    {
        std::optional<QString> status;
        for (const Delta& delta : agent.bodiesSince<Delta>(from)) {
            if (delta.status)
                status = delta.status;
        }
        return status;
    }
};

const Entry* find(const QList<Entry>& entries, const QString& kind, const std::function<bool(const QString&)>& text)
{
    for (const Entry& entry : entries) {
        if (entry.kind == kind && entry.text && text(*entry.text))
            return &entry;
    }
    return nullptr;
}

const Entry* userEntry(const QList<Entry>& entries, const QString& prompt)
{
    return find(entries, QStringLiteral("user"), [&](const QString& text) { return text == prompt; });
}

QList<Entry> entriesOf(const QList<History>& batches)
{
    QList<Entry> entries;
    for (const History& batch : batches)
        entries += batch.entries;
    return entries;
}

// The shape every answer of several history batches shares: only the last
// is done, and only it says where the page stands.
void expectBatchShape(const QList<History>& batches, bool full)
{
    ASSERT_FALSE(batches.isEmpty());
    for (qsizetype i = 0; i < batches.size(); ++i) {
        const History& batch = batches[i];
        const bool last = i == batches.size() - 1;
        EXPECT_EQ(batch.done, last) << i;
        EXPECT_FALSE(batch.error) << i;
        EXPECT_EQ(batch.reset == std::optional(true), full && i == 0) << i;
        if (!last) {
            EXPECT_FALSE(batch.older || batch.start) << i;
        }
    }
}

// Before its first prompt an agent has no transcript: the phone is told so
// and shown the pane's screen instead, sent again only when it changes. The
// conversation ends with chat switched off, and when the agent exits.
TEST(PhoneConversationsClaudeCodeTest, WithoutATranscriptThePhoneSeesTheScreenUntilTheConversationEnds)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    PhoneAgentFixture agent;
    // A skill of the project's own, which only this agent offers.
    agent.phone.ports.home.write(agent.folder + QStringLiteral("/.claude/skills/harvest/SKILL.md"),
        "---\nname: harvest\ndescription: Picks the ripe fruit\n---\nPick what is ripe.\n");
    const QString failed = agent.start(installed.program, JSONValue::Array {});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    Conversation phone {agent};

    // Told there is no transcript, the phone is shown the pane's screen.
    {
        SCOPED_TRACE("the screen");
        const qsizetype from = agent.mark();
        phone.subscribe();
        const auto refused = phone.page(from);
        ASSERT_TRUE(refused);
        ASSERT_EQ(refused->size(), 1);
        EXPECT_EQ(refused->first().error, QStringLiteral("no_transcript"));
        EXPECT_TRUE(refused->first().entries.isEmpty());

        const auto screens = [&] { return agent.bodiesSince<RelayMessage::Screen>(from); };
        const auto shown = [&](const std::function<bool(const QString&)>& what) {
            return agent.waitFor(
                [&] {
                    const auto all = screens();
                    return !all.isEmpty() && what(all.last().text);
                },
                20s);
        };
        ASSERT_TRUE(shown([](const QString& text) { return text.contains(QStringLiteral("for shortcuts")); }))
            << agent.claude->screen().toStdString();
        agent.claude->type(QStringLiteral("pomarel-draft"));
        ASSERT_TRUE(shown([](const QString& text) { return text.contains(QStringLiteral("pomarel-draft")); }))
            << "the pane shows:\n"
            << agent.claude->screen().toStdString() << "\nthe phone was last shown:\n"
            << screens().last().text.toStdString();
        for (int i = 0; i < 13; ++i)
            agent.claude->press(QStringLiteral("BSpace"));
        ASSERT_TRUE(shown([](const QString& text) { return !text.contains(QStringLiteral("pomarel-draft")); }));
        const auto all = screens();
        for (qsizetype i = 1; i < all.size(); ++i)
            EXPECT_NE(all[i - 1].text, all[i].text) << "screen " << i << " was sent unchanged";
        for (const auto& screen : all)
            EXPECT_EQ(screen.targetId, agent.agentId);
    }

    // The project's skill is offered.
    {
        SCOPED_TRACE("skills");
        const qsizetype from = agent.mark();
        agent.send(RelayMessage::GetSkills {agent.agentId, PhoneAgentFixture::now()});
        const auto skills
            = agent.await<RelayMessage::Skills>(from, [](const RelayMessage::Skills&) { return true; }, 20s);
        ASSERT_TRUE(skills);
        EXPECT_EQ(skills->targetId, agent.agentId);
        const auto harvest = std::find_if(skills->items.begin(), skills->items.end(),
            [](const RelayMessage::Skill& skill) { return skill.name == QStringLiteral("harvest"); });
        ASSERT_NE(harvest, skills->items.end());
        EXPECT_EQ(harvest->source, QStringLiteral("project"));
        EXPECT_EQ(harvest->description, QStringLiteral("Picks the ripe fruit"));
    }

    // Prompts refused before anything is typed, one result each.
    {
        SCOPED_TRACE("refused prompts");
        const auto refusal = [&](const RelayMessage::Prompt& prompt) -> QString {
            const qsizetype from = agent.mark();
            agent.send(prompt);
            const auto result = agent.await<RelayMessage::PromptResult>(
                from, [&](const RelayMessage::PromptResult& result) { return result.requestId == prompt.requestId; },
                20s);
            if (!result)
                return QStringLiteral("(no answer)");
            EXPECT_FALSE(result->ok || result->queued);
            return result->error.value_or(QStringLiteral("(no error)"));
        };
        const double now = PhoneAgentFixture::now();
        const QString plant = QStringLiteral("Plant the pear trees");
        agent.phone.ports.settings.setMobilePromptsEnabled(false);
        EXPECT_EQ(refusal({QStringLiteral("r-1"), agent.agentId, plant, now}), QStringLiteral("disabled"));
        agent.phone.ports.settings.setMobilePromptsEnabled(true);
        struct Case {
            RelayMessage::Prompt prompt;
            QString error;
        };
        const QList<Case> cases {
            // The id was not used up while prompts were off.
            {{QStringLiteral("r-1"), agent.agentId, QStringLiteral("!rm -rf ~"), now}, QStringLiteral("invalid_text")},
            {{QStringLiteral("r-1"), agent.agentId, plant, now}, QStringLiteral("duplicate")},
            {{QStringLiteral("r-2"), agent.agentId, plant, now - 61}, QStringLiteral("stale")},
            {{QStringLiteral("r-3"), agent.agentId, QStringLiteral(" \n\t"), now}, QStringLiteral("invalid_text")},
            {{QStringLiteral("r-4"), QStringLiteral("AAAAAAAAAAAAAAAA"), plant, now}, QStringLiteral("unknown_agent")},
        };
        for (const Case& each : cases)
            EXPECT_EQ(refusal(each.prompt), each.error) << each.prompt.requestId.toStdString();
        // Without its session file the agent's state is unknown.
        const QString session = agent.phone.ports.home.file(QStringLiteral(".claude/sessions/%1.json").arg(agent.row.pid));
        ASSERT_TRUE(QFile::rename(session, session + QStringLiteral(".away")));
        EXPECT_EQ(refusal({QStringLiteral("r-5"), agent.agentId, plant, now}), QStringLiteral("unknown_state"));
        ASSERT_TRUE(QFile::rename(session + QStringLiteral(".away"), session));
        EXPECT_TRUE(agent.phone.bridge->replyLog().isEmpty());
        EXPECT_FALSE(agent.claude->screen().contains(QStringLiteral("pear")));
        EXPECT_TRUE(agent.transcript().isEmpty());
    }

    // Chat switched off on the settings page ends the conversation.
    {
        SCOPED_TRACE("chat off");
        const qsizetype from = agent.mark();
        agent.phone.ports.settings.setMobileChatEnabled(false);
        agent.phone.bridge->settingsChanged();
        const auto closed = phone.page(from);
        ASSERT_TRUE(closed);
        ASSERT_EQ(closed->size(), 1);
        EXPECT_EQ(closed->first().error, QStringLiteral("disabled"));
        EXPECT_TRUE(closed->first().entries.isEmpty());
    }

    // With chat on again the phone follows the agent until it exits.
    {
        SCOPED_TRACE("the agent exits");
        agent.phone.ports.settings.setMobileChatEnabled(true);
        agent.phone.bridge->settingsChanged();
        qsizetype from = agent.mark();
        phone.subscribe();
        const auto again = phone.page(from);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->last().error, QStringLiteral("no_transcript"));
        from = agent.mark();
        agent.claude.reset();
        EXPECT_FALSE(agent.pass());
        const auto gone = agent.await<History>(
            from, [](const History& history) { return history.error.has_value(); }, 20s);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->error, QStringLiteral("unknown_agent"));
        EXPECT_TRUE(gone->done);
    }
}

// The phone prompts the agent and follows what it does: its prompts and the
// scripted model's answers come as deltas, a prompt while it works is
// queued, escape sequences never reach it; the phone resubscribes, reloads
// and pages back to the start of the transcript.
TEST(PhoneConversationsClaudeCodeTest, ThePhonePromptsAndFollowsARealAgent)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    PhoneAgentFixture agent;
    const QString failed = agent.start(installed.program,
        JSONValue::Array {
            JSONValue::Object {{"text", QStringLiteral("Planted.")}, {"pad", longAnswer}},
            JSONValue::Object {{"text", QStringLiteral("Watered.")}, {"pad", longAnswer}},
            JSONValue::Object {{"bash", QStringLiteral("sleep 8")}},
        });
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    Conversation phone {agent};
    // Every entry the phone holds, by id (revisions replace).
    QHash<QString, Entry> held;
    const auto hold = [&](const QList<Entry>& entries) {
        for (const Entry& entry : entries)
            held.insert(entry.id, entry);
    };
    const auto lastSeq = [&] {
        qint64 last = -1;
        for (const Entry& entry : held)
            last = std::max(last, entry.seq);
        return last;
    };

    // Subscribed before the transcript exists.
    {
        const qsizetype from = agent.mark();
        phone.subscribe();
        const auto refused = phone.page(from);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->last().error, QStringLiteral("no_transcript"));
    }

    // The first prompt makes the transcript: the conversation loads it.
    const QString first = QStringLiteral("Plant the apple trees");
    {
        SCOPED_TRACE("the transcript appears");
        const qsizetype from = agent.mark();
        const auto result = phone.prompt(first);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok) << result->error.value_or(QString()).toStdString();
        EXPECT_FALSE(result->queued);
        EXPECT_FALSE(result->error);
        const auto loaded = phone.page(from);
        ASSERT_TRUE(loaded);
        expectBatchShape(*loaded, true);
        EXPECT_EQ(loaded->first().session.size(), 16);
        hold(entriesOf(*loaded));
        // The answer comes in the load or in the deltas after it.
        ASSERT_TRUE(agent.waitFor(
            [&] {
                const QList<Entry> later = phone.deltaEntries(from);
                return find(entriesOf(*loaded) + later, QStringLiteral("assistant"),
                    [](const QString& text) { return text.startsWith(QStringLiteral("Planted.")); });
            },
            45s))
            << agent.claude->screen().toStdString();
        EXPECT_TRUE(userEntry(entriesOf(*loaded) + phone.deltaEntries(from), first));
        ASSERT_TRUE(phone.settled(from)) << agent.sessionStatus().toStdString();
        hold(phone.deltaEntries(from));
    }

    // A prompt typed into the pane: the deltas bring its user entry with the
    // exact text, then the scripted answer.
    const QString second = QStringLiteral("Water them: \"every\" row, 2 l each");
    {
        SCOPED_TRACE("a prompt and its answer");
        const qsizetype from = agent.mark();
        const auto result = phone.prompt(second);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok) << result->error.value_or(QString()).toStdString();
        EXPECT_FALSE(result->queued);
        const auto answer = [&] {
            return find(phone.deltaEntries(from), QStringLiteral("assistant"),
                [](const QString& text) { return text.startsWith(QStringLiteral("Watered.")); });
        };
        ASSERT_TRUE(agent.waitFor([&] { return answer() != nullptr; }, 45s)) << agent.claude->screen().toStdString();
        const QList<Entry> entries = phone.deltaEntries(from);
        const Entry* user = userEntry(entries, second);
        const Entry* said = find(entries, QStringLiteral("assistant"),
            [](const QString& text) { return text.startsWith(QStringLiteral("Watered.")); });
        ASSERT_TRUE(user && said);
        EXPECT_LT(user - entries.constData(), said - entries.constData());
        EXPECT_LT(user->seq, said->seq);
        for (const Delta& delta : agent.bodiesSince<Delta>(from)) {
            EXPECT_EQ(delta.targetId, agent.agentId);
            EXPECT_FALSE(delta.canReply.value_or(false));
        }
        ASSERT_TRUE(phone.settled(from)) << agent.sessionStatus().toStdString();
        hold(phone.deltaEntries(from));
    }

    // While the agent works (a command that sleeps), a prompt is queued.
    {
        SCOPED_TRACE("a prompt while it works");
        const qsizetype from = agent.mark();
        // Two at once: the gate lets one through and refuses the other.
        const QString one = phone.sendPrompt(QStringLiteral("Prune the branches"));
        const QString other = phone.sendPrompt(QStringLiteral("Prune the hedge"), false);
        const auto results = QList {phone.resultOf(from, one), phone.resultOf(from, other)};
        ASSERT_TRUE(results[0] && results[1]);
        EXPECT_NE(results[0]->ok, results[1]->ok);
        for (const auto& result : results) {
            if (!result->ok) {
                EXPECT_EQ(result->error, QStringLiteral("rate_limited"));
            }
        }
        ASSERT_TRUE(agent.waitFor([&] { return phone.toldStatus(from) == QStringLiteral("working"); }, 30s));
        const auto queued = phone.prompt(QStringLiteral("Then rake the leaves"));
        ASSERT_TRUE(queued);
        EXPECT_TRUE(queued->ok) << queued->error.value_or(QString()).toStdString();
        EXPECT_EQ(queued->queued, true);
        ASSERT_TRUE(phone.settled(from)) << agent.sessionStatus().toStdString();
        hold(phone.deltaEntries(from));
    }

    // Escape sequences and paste markers are refused whole: nothing is typed.
    {
        SCOPED_TRACE("a prompt with escape sequences");
        const qsizetype logged = agent.phone.bridge->replyLog().size();
        const auto result = phone.prompt(QStringLiteral("Pick \x1b[31mred\x1b[0m \x1b[200~apples\x1b[201~ now"));
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->error.value_or(QString()), QStringLiteral("invalid_text"));
        EXPECT_EQ(agent.phone.bridge->replyLog().size(), logged);
        EXPECT_FALSE(agent.claude->screen().contains(QStringLiteral("apples")));
        QFile written(agent.transcript());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_FALSE(written.readAll().contains("apples"));
    }

    // Away and back: with the token and the last entry held, only what is
    // newer comes, from the known line on.
    const QString token = agent.bodiesSince<History>(0).last().session;
    {
        SCOPED_TRACE("resubscribing");
        agent.send(RelayMessage::Unsubscribe {PhoneAgentFixture::now()});
        const qint64 since = lastSeq();
        ASSERT_GE(since, 0);
        const QString away = QStringLiteral("Count the apples");
        const auto result = phone.prompt(away);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok) << result->error.value_or(QString()).toStdString();
        // Answered while the phone looked away.
        ASSERT_TRUE(agent.waitFor(
            [&] {
                const QList<Entry> entries = TranscriptSession(agent.transcript()).latest().entries;
                const Entry* user = userEntry(entries, away);
                return user && user != &entries.last() && agent.sessionStatus() == QStringLiteral("idle");
            },
            45s));

        const qsizetype from = agent.mark();
        phone.subscribe(token, since);
        const auto newer = phone.page(from);
        ASSERT_TRUE(newer);
        expectBatchShape(*newer, false);
        const QList<Entry> entries = entriesOf(*newer);
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(TranscriptSession::lineOf(entries.first()), quint64(since) / 100); // the known line again
        for (const Entry& entry : entries)
            EXPECT_GE(TranscriptSession::lineOf(entry), quint64(since) / 100);
        EXPECT_TRUE(userEntry(entries, away));
        EXPECT_FALSE(newer->last().older || newer->last().start);
        EXPECT_EQ(newer->first().session, token);
    }

    // Another token: loaded afresh, newest page first, then older pages on
    // request that tile back to the start.
    {
        SCOPED_TRACE("another token, and paging");
        qsizetype from = agent.mark();
        phone.subscribe(QStringLiteral("0123456789abcdef"), lastSeq());
        const auto latest = phone.page(from);
        ASSERT_TRUE(latest);
        expectBatchShape(*latest, true);
        EXPECT_GT(latest->size(), 1) << "a page of long answers takes several batches";
        ASSERT_TRUE(latest->last().older) << "the long answers take more than a page";
        EXPECT_FALSE(latest->last().start);

        QList<Entry> all = entriesOf(*latest);
        const QString latestStart = *latest->last().older;
        QList<Entry> pageBeforeLatest;
        std::optional<QString> before = latest->last().older;
        int pages = 1;
        while (before && pages < 20) {
            from = agent.mark();
            agent.send(RelayMessage::GetHistory {agent.agentId, *before, PhoneAgentFixture::now()});
            const auto older = phone.page(from);
            ASSERT_TRUE(older) << "no answer for the page before " << before->toStdString();
            expectBatchShape(*older, false);
            const QList<Entry> entries = entriesOf(*older);
            for (const History& batch : *older)
                EXPECT_EQ(batch.before, *before);
            for (const Entry& entry : entries)
                EXPECT_LT(TranscriptSession::lineOf(entry), before->toULongLong());
            ASSERT_FALSE(entries.isEmpty());
            if (pages == 1)
                pageBeforeLatest = entries;
            all = entries + all;
            before = older->last().older;
            EXPECT_NE(older->last().start == std::optional(true), before.has_value());
            ++pages;
        }
        EXPECT_FALSE(before) << "the pages did not reach the start";
        EXPECT_GT(pages, 1);
        // Tiled: every entry (each piece of a long one) once, in order, from
        // the first prompt on.
        QSet<QString> pieces;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QString piece = all[i].id + QLatin1Char('#') + QString::number(all[i].part.value_or(0));
            EXPECT_FALSE(pieces.contains(piece)) << piece.toStdString();
            pieces.insert(piece);
            if (i > 0) {
                EXPECT_LE(all[i - 1].seq, all[i].seq);
            }
        }
        EXPECT_TRUE(userEntry(all, first));
        EXPECT_TRUE(userEntry(all, second));
        const QList<Entry> whole = TranscriptSession(agent.transcript()).latest().entries;
        ASSERT_FALSE(whole.isEmpty());
        EXPECT_EQ(all.last().id, whole.last().id);

        // Positions the phone should never send: refused, or an empty first
        // page; a leading "+" reads as the number.
        struct Odd {
            QString before;
            std::optional<QString> error; // else: the page before `latestStart`, or an empty start
            bool samePage = false;
        };
        const quint64 end = quint64(QFileInfo(agent.transcript()).size());
        const QList<Odd> odd {
            {QString(), QStringLiteral("no_transcript")},
            {QStringLiteral("12ab"), QStringLiteral("no_transcript")},
            {QStringLiteral("-5"), QStringLiteral("no_transcript")},
            {QStringLiteral("18446744073709551616"), QStringLiteral("no_transcript")},
            {QStringLiteral("+") + latestStart, std::nullopt, true},
            {QStringLiteral("-0"), std::nullopt},
            {QString::number(end + 4096), std::nullopt},
            {QString::number(latestStart.toULongLong() + 1), std::nullopt},
        };
        for (const Odd& each : odd) {
            SCOPED_TRACE("before \"" + each.before.toStdString() + "\"");
            from = agent.mark();
            agent.send(RelayMessage::GetHistory {agent.agentId, each.before, PhoneAgentFixture::now()});
            const auto answer = phone.page(from);
            ASSERT_TRUE(answer);
            const History& last = answer->last();
            if (each.error) {
                ASSERT_EQ(answer->size(), 1);
                EXPECT_EQ(last.error, each.error);
                EXPECT_FALSE(last.reset || last.older || last.start || last.before);
            } else if (each.samePage) {
                EXPECT_EQ(entriesOf(*answer), pageBeforeLatest);
                EXPECT_EQ(last.before, each.before);
            } else {
                ASSERT_EQ(answer->size(), 1);
                EXPECT_TRUE(last.entries.isEmpty());
                EXPECT_EQ(last.start, true);
                EXPECT_FALSE(last.older || last.error);
            }
        }
    }
}

// A permission request of the agent, held at the hook socket for the phone
// as the application holds it: the phone is shown it in one delta as the
// held ask, answers it, and the command runs; then the ask is cleared.
TEST(PhoneConversationsClaudeCodeTest, AHeldPermissionRequestIsShownAndAnsweredFromThePhone)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    PhoneAgentFixture agent;
    agent.allowedTools.clear();
    const QString marker = agent.work + QStringLiteral("/harvested");
    // Claude Code's hooks as the settings page installs them: its permission
    // request comes to the hook socket.
    const std::optional<AgentEventURL::Hook> claudeHooks = test::ClaudeCodeAgent::permissionHooks();
    ASSERT_TRUE(claudeHooks);
    ASSERT_FALSE(HookInstaller::apply(*claudeHooks, agent.phone.ports.home.path()));
    const QString failed = agent.start(
        installed.program, JSONValue::Array {JSONValue::Object {{"bash", QStringLiteral("touch ") + ShellQuote::word(marker)}}});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    agent.phone.ports.settings.setMobileRepliesEnabled(true);
    QObject context;
    HookConnection::Handlers handlers;
    handlers.request = [&](HookRequest request, std::shared_ptr<HookReplying> connection) {
        agent.phone.bridge->receiveAsk(request, connection);
    };
    HookServer server(HookServer::defaultPath(), handlers, &context);
    ASSERT_FALSE(server.start());
    Conversation phone {agent};

    const qsizetype from = agent.mark();
    phone.subscribe();
    const auto result = phone.prompt(QStringLiteral("Harvest the orchard"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->error.value_or(QString()).toStdString();
    const auto isHeld = [](const Delta& delta) { return delta.ask && delta.ask->held; };
    const auto held = agent.await<Delta>(from, isHeld, 45s);
    ASSERT_TRUE(held) << "no held ask; the pane shows:\n" << agent.claude->screen().toStdString();
    const RelayMessage::PendingAsk ask = *held->ask->held;
    EXPECT_EQ(ask.kind, RelayMessage::PendingAsk::Kind::permission);
    EXPECT_EQ(ask.tool, QStringLiteral("Bash"));
    EXPECT_EQ(ask.summary, QStringLiteral("touch ") + ShellQuote::word(marker));
    EXPECT_EQ(held->status, QStringLiteral("waiting"));
    EXPECT_TRUE(held->entries.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Prompts are blocked from the moment the ask is held: in the delta that
    // brings it and in the first snapshot that shows it, whatever the row
    // says yet.
    EXPECT_EQ(held->canPrompt, false);
    EXPECT_EQ(held->promptBlock, QStringLiteral("in_dialog"));
    const auto snapshotHeld = agent.await<RelayMessage::Snapshot>(from, [&](const RelayMessage::Snapshot& snapshot) {
        return std::ranges::any_of(snapshot.agents, [&](const RelayMessage::Agent& each) {
            return each.id == agent.agentId && each.ask && each.ask->askId == ask.askId;
        });
    });
    ASSERT_TRUE(snapshotHeld);
    for (const RelayMessage::Agent& each : snapshotHeld->agents) {
        if (each.id != agent.agentId)
            continue;
        EXPECT_EQ(each.canPrompt, false);
        EXPECT_EQ(each.promptBlock, QStringLiteral("in_dialog"));
    }
    // While it waits for the answer no prompt is typed.
    agent.pass();
    const auto waiting = phone.prompt(QStringLiteral("Harvest the pears too"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->error, QStringLiteral("in_dialog"));

    const qsizetype answering = agent.mark();
    agent.send(RelayMessage::Answer {
        QStringLiteral("a-1"), agent.agentId, ask.askId, RelayMessage::AnswerChoice::allow(), PhoneAgentFixture::now()});
    const auto answered = agent.await<RelayMessage::AnswerResult>(
        answering, [](const RelayMessage::AnswerResult& result) { return result.requestId == QStringLiteral("a-1"); },
        20s);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok) << answered->error.value_or(QString()).toStdString();
    EXPECT_TRUE(agent.waitFor([&] { return QFileInfo::exists(marker); }, 30s)) << agent.claude->screen().toStdString();
    const auto story = [&] {
        std::string told;
        for (const RelayMessage& message : agent.since(from)) {
            if (const auto* history = message.get<History>())
                told += history->reset.value_or(false) ? " history(reset)" : " history";
            else if (const auto* delta = message.get<Delta>())
                told += std::string(" delta(") + delta->status.value_or(QStringLiteral("-")).toStdString()
                    + (delta->ask ? (delta->ask->held ? ", held" : ", cleared") : "") + ")";
            else if (message.get<RelayMessage::Snapshot>())
                told += " snapshot";
        }
        return told;
    };
    EXPECT_TRUE(agent.await<Delta>(answering, [](const Delta& delta) { return delta.ask && !delta.ask->held; }, 20s))
        << story();
    // Held once, told at most once in each load of the conversation (a load
    // tells the phone everything again; one may come when claude's
    // transcript appears, before or after the answer).
    qsizetype told = 0;
    qsizetype mostInALoad = 0;
    qsizetype inThisLoad = 0;
    for (const RelayMessage& message : agent.since(from)) {
        if (const auto* history = message.get<History>(); history && history->reset)
            inThisLoad = 0;
        if (const auto* delta = message.get<Delta>(); delta && isHeld(*delta) && delta->ask->held->askId == ask.askId) {
            ++told;
            mostInALoad = std::max(mostInALoad, ++inThisLoad);
        }
    }
    EXPECT_GE(told, 1) << story();
    EXPECT_EQ(mostInALoad, 1) << story();
}

} // namespace
} // namespace pomarel
