/*
 * Runs phone replies through ReplyValidator and checks whether they come back as terminal keys or
 * as a named rejection. The table gives every case a new validator, so its outcome rests on that
 * case's arguments; the second test keeps one validator across calls to show what it remembers
 * between them. The helpers' defaults describe a waiting agent in an Orca pane and a reply sent at
 * the fixed clock time, so a case states only what differs from that.
 */
#include "Services/Phone/ReplyValidator.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// validate takes the clock as an argument, so no test waits in real time. It equals the default
// timestamp in reply(), which makes a default reply zero seconds old.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString handle = QStringLiteral("term_123e4567-e89b-12d3-a456-426614174000");

AgentRow waitingRow(AgentKind kind = AgentKind::Case::claude,
    std::optional<TerminalLocator> terminal = TerminalLocator(TerminalLocator::Orca {handle}))
{
    AgentRow row;
    row.pid = 77;
    row.startSec = 1'799'999'000;
    row.kind = kind;
    row.status = AgentStatus::waiting;
    row.edit().terminal = std::move(terminal);
    return row;
}

RelayMessage::Reply reply(QString action, QString id = QStringLiteral("r"), double ts = 1'800'000'000)
{
    // The target is fixed at "77", the pid waitingRow sets. The row reaches validate separately,
    // so "no agent" is made by passing no row.
    return {std::move(id), QStringLiteral("77"), std::move(action), std::nullopt, ts};
}

} // namespace

TEST(ReplyValidator, Table)
{
    using R = ReplyRejection;
    using Result = std::variant<TerminalInput, ReplyRejection>;
    // Only the status differs from an acceptable row. Its case still passes a permission wait, so
    // the refusal comes from the status.
    AgentRow working = waitingRow();
    working.status = AgentStatus::working;
    struct Case {
        const char* what;
        RelayMessage::Reply reply;
        std::optional<AgentRow> row;
        std::optional<AgentWait> wait;
        bool enabled;
        Result expected;
    };
    // The stale case is stamped 61 seconds ahead of now. "allow to Gemini CLI" passes a question
    // wait, which gives notPermission for Claude Code but unsupported here, so the agent's kind is
    // judged before the wait.
    const Case cases[] = {
        {"off", reply(QStringLiteral("allow")), waitingRow(), AgentWait::permission, false, R::disabled},
        {"stale", reply(QStringLiteral("allow"), QStringLiteral("r"), 1'800'000'061), waitingRow(),
            AgentWait::permission, true, R::stale},
        {"unknown action", reply(QStringLiteral("always")), waitingRow(), AgentWait::permission, true, R::unsupported},
        {"no agent", reply(QStringLiteral("allow")), std::nullopt, std::nullopt, true, R::unknownAgent},
        {"not waiting", reply(QStringLiteral("allow")), working, AgentWait::permission, true, R::notWaiting},
        {"no Orca pane", reply(QStringLiteral("allow")),
            waitingRow(AgentKind::Case::claude,
                TerminalLocator(
                    TerminalLocator::Tmux {QStringLiteral("/tmp/tmux-1/default"), QStringLiteral("%1"), {}})),
            AgentWait::permission, true, R::noTerminal},
        {"bad handle", reply(QStringLiteral("allow")),
            waitingRow(AgentKind::Case::claude, TerminalLocator(TerminalLocator::Orca {QStringLiteral("term_x;rm")})),
            AgentWait::permission, true, R::noTerminal},
        {"text", reply(QStringLiteral("text")), waitingRow(), AgentWait::permission, true, R::notPermission},
        {"allow on a question", reply(QStringLiteral("allow")), waitingRow(), AgentWait::question, true,
            R::notPermission},
        {"allow unconfirmed", reply(QStringLiteral("allow")), waitingRow(), AgentWait::unconfirmed, true,
            R::notPermission},
        {"allow to Gemini CLI", reply(QStringLiteral("allow")), waitingRow(AgentKind::Case::gemini),
            AgentWait::question, true, R::unsupported},
        {"deny to Gemini CLI", reply(QStringLiteral("deny")), waitingRow(AgentKind::Case::gemini),
            AgentWait::permission, true, R::unsupported},
        {"allow Claude Code", reply(QStringLiteral("allow")), waitingRow(), AgentWait::permission, true,
            TerminalInput::keys(QStringLiteral("1"))},
        {"allow Codex", reply(QStringLiteral("allow")), waitingRow(AgentKind::Case::codex), AgentWait::permission, true,
            TerminalInput::keys(QStringLiteral("y"))},
        {"deny Claude Code", reply(QStringLiteral("deny")), waitingRow(), AgentWait::permission, true,
            TerminalInput::keys(QStringLiteral("\x1b"))},
        {"deny Codex", reply(QStringLiteral("deny")), waitingRow(AgentKind::Case::codex), AgentWait::permission, true,
            TerminalInput::keys(QStringLiteral("\x1b"))},
    };
    for (const Case& c : cases) {
        // The cases share the id "r" and the target "77". One validator for them all would refuse
        // later cases as duplicates.
        ReplyValidator validator;
        EXPECT_EQ(validator.validate(c.reply, c.row, c.wait, c.enabled, now), c.expected) << c.what;
    }
}

TEST(ReplyValidator, ReplayAndSpacing)
{
    ReplyValidator validator;
    ASSERT_TRUE(std::holds_alternative<TerminalInput>(
        validator.validate(reply(QStringLiteral("allow")), waitingRow(), AgentWait::permission, true, now)));
    // The reply is 30 seconds old by now and still fresh enough, so the used id "r" is what
    // refuses it.
    EXPECT_EQ(
        validator.validate(reply(QStringLiteral("allow")), waitingRow(), AgentWait::permission, true, now.addSecs(30)),
        (std::variant<TerminalInput, ReplyRejection>(ReplyRejection::duplicate)));
    // A new id gets past the duplicate check, but 4.9 seconds after the accepted reply is too soon
    // for the same agent. Changing allow to deny makes no difference to the spacing.
    EXPECT_EQ(validator.validate(reply(QStringLiteral("deny"), QStringLiteral("r2")), waitingRow(),
                  AgentWait::permission, true, now.addMSecs(4900)),
        (std::variant<TerminalInput, ReplyRejection>(ReplyRejection::rateLimited)));
    EXPECT_EQ(rawValue(ReplyRejection::notPermission), QStringLiteral("not_permission"));
}
