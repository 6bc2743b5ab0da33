/*
 * Checks the gate that each prompt from the phone passes before it is typed. A request, the
 * agent's row and a fresh reading of its session go in with both switches and the time, and either
 * an accepted prompt or one reason for refusal comes out. The terminal is chosen through a
 * callback that counts its calls, so the tests can tell whether a refusal came before that step.
 * The validator remembers ids and times between calls, which is why some tests start afresh for
 * each case and others keep one validator.
 */
#include "Services/Phone/PromptValidator.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Status = ClaudeSession::Status;

namespace {

// All times are counted from this fixed moment, so staleness and rates come out the same on any
// day and no test has to wait.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Stands in for a terminal: the validator only passes the adapter on.
struct NullAdapter : PromptAdapter {
    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override { return std::nullopt; }
    std::optional<PromptBlock> send(const QString&, const Confirm&) const override { return std::nullopt; }
    std::optional<QString> screen() const override { return std::nullopt; }
};

// A row that is accepted as it stands. Its pid and session id match the defaults of freshSession()
// and prompt(), and cases change one thing at a time.
AgentRow claudeRow(AgentStatus status = AgentStatus::ready)
{
    AgentRow row;
    row.pid = 4242;
    row.startSec = 1'799'999'000;
    row.kind = AgentKind::Case::claude;
    row.status = status;
    row.edit().claudeSessionId = QStringLiteral("session-1");
    return row;
}

// What was just read from the session, as opposed to the row, which may be older. A different id
// or a missing status here must make the state unknown.
FreshState freshSession(std::optional<Status> status, QString id = QStringLiteral("session-1"))
{
    ClaudeSession session;
    session.pid = 4242;
    session.sessionId = std::move(id);
    session.status = status;
    return FreshState {session, std::nullopt};
}

// The agent is named by its pid as text, here the 4242 of claudeRow().
RelayMessage::Prompt prompt(QString id, QString text = QStringLiteral("hello"), double ts = 1'800'000'000)
{
    return {std::move(id), QStringLiteral("4242"), std::move(text), ts};
}

// One validator with its memory of earlier requests. A new Prompts has forgotten all ids and
// times, while repeated calls on the same one build on each other.
struct Prompts {
    PromptValidator validator;
    std::shared_ptr<const PromptAdapter> adapter = std::make_shared<NullAdapter>();
    std::optional<PromptBlock> choice; // the adapter choice refuses with this
    // Counts how often the validator got as far as choosing a terminal.
    int choices = 0;

    std::variant<PromptValidator::Accepted, PromptBlock> operator()(const RelayMessage::Prompt& p,
        const std::optional<AgentRow>& row, const std::optional<FreshState>& fresh, bool chat = true,
        bool prompts = true, const QDateTime& at = now)
    {
        // The choice is handed over as a callback, so the validator decides if and when it runs.
        // It refuses with `choice` when that is set and otherwise gives the shared adapter.
        return validator.validate(p, row, fresh, chat, prompts, at, [this](const AgentRow&) -> PromptValidator::Target {
            ++choices;
            if (choice)
                return *choice;
            return adapter;
        });
    }
};

// std::nullopt means that the prompt was accepted.
std::optional<PromptBlock> blockOf(const std::variant<PromptValidator::Accepted, PromptBlock>& result)
{
    if (const auto* block = std::get_if<PromptBlock>(&result))
        return *block;
    return std::nullopt;
}

} // namespace

// Each case spoils one input and leaves the rest acceptable, so the refusal can only come from
// that input.
TEST(PromptValidator, RefusalsInOrder)
{
    struct Case {
        const char* what;
        std::optional<AgentRow> row;
        std::optional<FreshState> fresh;
        bool chat;
        bool prompts;
        QString text;
        double ts;
        PromptBlock expected;
    };
    AgentRow codex = claudeRow();
    codex.kind = AgentKind::Case::codex;
    FreshState awaiting = freshSession(Status::idle);
    // The session itself reads as idle, but the pane's state says that it is blocked. This shows
    // that either source is enough to count as a dialog.
    awaiting.orca = OrcaAgentState {};
    awaiting.orca->phase = OrcaAgentState::Phase::blocked;
    const double t = 1'800'000'000;
    const Case cases[] = {
        {"chat off", claudeRow(), freshSession(Status::idle), false, true, QStringLiteral("hi"), t,
            PromptBlock::disabled},
        {"prompts off", claudeRow(), freshSession(Status::idle), true, false, QStringLiteral("hi"), t,
            PromptBlock::disabled},
        {"stale", claudeRow(), freshSession(Status::idle), true, true, QStringLiteral("hi"), t - 61,
            PromptBlock::stale},
        {"no agent", std::nullopt, freshSession(Status::idle), true, true, QStringLiteral("hi"), t,
            PromptBlock::unknownAgent},
        {"codex agent", codex, freshSession(Status::idle), true, true, QStringLiteral("hi"), t,
            PromptBlock::unknownAgent},
        {"shell command", claudeRow(), freshSession(Status::idle), true, true, QStringLiteral("  !ls"), t,
            PromptBlock::invalidText},
        {"control character", claudeRow(), freshSession(Status::idle), true, true, QStringLiteral("a\x1b[201~"), t,
            PromptBlock::invalidText},
        {"row waiting", claudeRow(AgentStatus::waiting), freshSession(Status::idle), true, true, QStringLiteral("hi"),
            t, PromptBlock::inDialog},
        {"orca pane awaits the user", claudeRow(), awaiting, true, true, QStringLiteral("hi"), t,
            PromptBlock::inDialog},
        {"session waiting", claudeRow(), freshSession(Status::waiting), true, true, QStringLiteral("hi"), t,
            PromptBlock::inDialog},
        {"another session", claudeRow(), freshSession(Status::idle, QStringLiteral("session-2")), true, true,
            QStringLiteral("hi"), t, PromptBlock::unknownState},
        {"no reading", claudeRow(), std::nullopt, true, true, QStringLiteral("hi"), t, PromptBlock::unknownState},
        {"session without a status", claudeRow(), freshSession(std::nullopt), true, true, QStringLiteral("hi"), t,
            PromptBlock::unknownState},
    };
    for (const Case& c : cases) {
        // The cases all use the id "r", so a shared validator would refuse the later ones as
        // duplicates or for their rate.
        Prompts run;
        EXPECT_EQ(
            blockOf(run(prompt(QStringLiteral("r"), c.text, c.ts), c.row, c.fresh, c.chat, c.prompts)), c.expected)
            << c.what;
        EXPECT_EQ(run.choices, 0) << c.what << ": the terminal is chosen only for a prompt that may be typed";
    }
}

// An idle agent takes the prompt at once. Busy and shell also accept it, but mark it as queued,
// unlike waiting, which is refused.
TEST(PromptValidator, AcceptsNormalisedTextAndQueuesBehindABusyAgent)
{
    struct Case {
        Status status;
        bool queued;
    };
    for (const Case c : {Case {Status::idle, false}, Case {Status::busy, true}, Case {Status::shell, true}}) {
        Prompts run;
        const auto result
            = run(prompt(QStringLiteral("r"), QStringLiteral("fix it\r\n")), claudeRow(), freshSession(c.status));
        const auto* accepted = std::get_if<PromptValidator::Accepted>(&result);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->text, QStringLiteral("fix it"));
        EXPECT_EQ(accepted->queued, c.queued);
        // Compares pointers: the adapter from the callback must be passed on itself, not rebuilt.
        EXPECT_EQ(accepted->adapter, run.adapter);
    }
}

// The second request comes at the very same time as the refused one. If that refusal had counted,
// it would be rate limited, so its acceptance proves that only prompts that get through use the
// quota.
TEST(PromptValidator, TheTerminalChoiceRefusesUnchangedAndUsesNoQuota)
{
    Prompts run;
    run.choice = PromptBlock::ambiguousTerminal;
    EXPECT_EQ(blockOf(run(prompt(QStringLiteral("r1")), claudeRow(), freshSession(Status::idle))),
        PromptBlock::ambiguousTerminal);
    run.choice.reset();
    EXPECT_EQ(blockOf(run(prompt(QStringLiteral("r2")), claudeRow(), freshSession(Status::idle))), std::nullopt);
}

TEST(PromptValidator, DuplicatesAndRatesAcrossRequests)
{
    Prompts run;
    // This accepted prompt is where the times below are measured from, so the test stops here if
    // it is refused.
    ASSERT_EQ(blockOf(run(prompt(QStringLiteral("r1")), claudeRow(), freshSession(Status::idle))), std::nullopt);
    // Replayed: the same id again, even a second later.
    EXPECT_EQ(
        blockOf(run(prompt(QStringLiteral("r1")), claudeRow(), freshSession(Status::idle), true, true, now.addSecs(1))),
        PromptBlock::duplicate);
    // A new request to the same agent within two seconds.
    EXPECT_EQ(blockOf(run(prompt(QStringLiteral("r2")), claudeRow(), freshSession(Status::idle), true, true,
                  now.addMSecs(1500))),
        PromptBlock::rateLimited);
    // Exactly two seconds after r1 is enough. r2 was only half a second earlier, so a refused
    // attempt does not start the wait again.
    EXPECT_EQ(
        blockOf(run(prompt(QStringLiteral("r3")), claudeRow(), freshSession(Status::idle), true, true, now.addSecs(2))),
        std::nullopt);
}
