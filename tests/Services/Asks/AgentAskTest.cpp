/*
 * Pins how two sources of evidence, an agent's own session state and an OrcaAgentState, are turned
 * into the kind of wait the agent is in. The tests climb in layers: free-text words become a
 * WaitEvidence, an Orca state becomes a WaitEvidence, and then both sources are weighed against
 * each other into one AgentWait. The last test works from an AgentRow, first with a session handed
 * over in memory and then through a WaitProbe that finds the session in a file under a temporary
 * home. When the sources disagree or say nothing usable, the expected result is often unconfirmed
 * rather than a guess.
 */
#include "Services/Asks/AgentAsk.h"

#include "Support/TempHome.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// Both times are one fixed instant, so the cases differ only in phase, tool and hook.
OrcaAgentState orca(OrcaAgentState::Phase phase, std::optional<QString> tool, std::optional<QString> hook)
{
    OrcaAgentState state;
    state.phase = phase;
    state.toolName = std::move(tool);
    state.hookEvent = std::move(hook);
    state.startedAt = state.lastEventAt = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    return state;
}

} // namespace

TEST(AgentAskTest, SessionWords)
{
    // Matching ignores case and runs of spaces: "Approve   ExitPlanMode" is still a plan. After
    // "approve", a plan or question name decides the kind and "Bash: ls" falls to permission,
    // while "approve" with nothing after it stays unrecognised. A null string reads the same as no
    // words.
    const std::pair<std::optional<QString>, WaitEvidence> cases[] = {
        {std::nullopt, WaitEvidence::unrecognised},
        {QString(), WaitEvidence::unrecognised},
        {QStringLiteral("approve Bash: ls"), WaitEvidence::permission},
        {QStringLiteral("Approve   ExitPlanMode"), WaitEvidence::plan},
        {QStringLiteral("approve plan"), WaitEvidence::plan},
        {QStringLiteral("approve AskUserQuestion"), WaitEvidence::question},
        {QStringLiteral("approve question"), WaitEvidence::question},
        {QStringLiteral("approve"), WaitEvidence::unrecognised},
        {QStringLiteral("Permission prompt"), WaitEvidence::permission},
        {QStringLiteral("input needed"), WaitEvidence::question},
        {QStringLiteral("answer the question"), WaitEvidence::question},
        {QStringLiteral("plan mode"), WaitEvidence::plan},
        {QStringLiteral("exit_plan_mode"), WaitEvidence::plan},
        {QStringLiteral("something else"), WaitEvidence::unrecognised},
    };
    for (const auto& [words, expected] : cases)
        EXPECT_EQ(WaitEvidences::words(words), expected) << qPrintable(words.value_or(QStringLiteral("(none)")));
}

TEST(AgentAskTest, OrcaEvidence)
{
    using Phase = OrcaAgentState::Phase;
    // The done phase wins over everything else, even a tool with a PermissionRequest hook beside
    // it.
    EXPECT_EQ(WaitEvidences::of(orca(Phase::done, QStringLiteral("Bash"), QStringLiteral("PermissionRequest"))),
        WaitEvidence::over);
    EXPECT_EQ(WaitEvidences::of(orca(Phase::blocked, std::nullopt, std::nullopt)), WaitEvidence::unrecognised);
    EXPECT_EQ(WaitEvidences::of(orca(Phase::blocked, QStringLiteral("Bash"), std::nullopt)), WaitEvidence::permission);
    // Same phase and tool as the case above. The PreToolUse hook alone takes the reading from
    // permission to unrecognised.
    EXPECT_EQ(WaitEvidences::of(orca(Phase::blocked, QStringLiteral("Bash"), QStringLiteral("PreToolUse"))),
        WaitEvidence::unrecognised);
    // The question tool counts even while the phase is working, and with the very hook that made
    // Bash unrecognised.
    EXPECT_EQ(WaitEvidences::of(orca(Phase::working, QStringLiteral("AskUserQuestion"), QStringLiteral("PreToolUse"))),
        WaitEvidence::question);
    EXPECT_EQ(
        WaitEvidences::of(orca(Phase::waiting, QStringLiteral("ExitPlanMode"), std::nullopt)), WaitEvidence::plan);
}

TEST(AgentAskTest, WaitClassification)
{
    using Phase = OrcaAgentState::Phase;
    const auto question = orca(Phase::working, QStringLiteral("AskUserQuestion"), QStringLiteral("PreToolUse"));
    const auto plan = orca(Phase::waiting, QStringLiteral("ExitPlanMode"), std::nullopt);
    const auto over = orca(Phase::done, std::nullopt, std::nullopt);
    const auto permission = orca(Phase::blocked, QStringLiteral("Bash"), QStringLiteral("PermissionRequest"));
    const SessionRead sessionPlan = SessionRead::waiting(QStringLiteral("approve plan"));
    const SessionRead sessionPermission = SessionRead::waiting(QStringLiteral("approve Bash"));
    struct Case {
        const char* name;
        SessionRead session;
        std::optional<OrcaAgentState> orca;
        AgentWait expected;
    };
    // A session's plan beats Orca's question, but a session's permission gives way to Orca's plan.
    // An Orca state that is over contradicts a session permission, so nothing is confirmed. Words
    // the session gives but nobody recognises also block Orca's permission, whereas an unavailable
    // session lets it stand.
    const Case cases[] = {
        {"session plan beats orca question", sessionPlan, question, AgentWait::plan},
        {"not waiting, orca question", SessionRead::notWaiting(), question, AgentWait::question},
        {"session permission, orca plan", sessionPermission, plan, AgentWait::plan},
        {"session permission, orca over", sessionPermission, over, AgentWait::unconfirmed},
        {"no session, orca permission", SessionRead::unavailable(), permission, AgentWait::permission},
        {"unrecognised words, orca permission", SessionRead::waiting(QStringLiteral("hmm")), permission,
            AgentWait::unconfirmed},
        {"session permission alone", sessionPermission, std::nullopt, AgentWait::permission},
        {"other session", SessionRead::other(), std::nullopt, AgentWait::unconfirmed},
        {"nothing known", SessionRead::unavailable(), std::nullopt, AgentWait::unconfirmed},
    };
    for (const Case& item : cases)
        EXPECT_EQ(AgentWaits::assess(item.session, item.orca), item.expected) << item.name;
}

TEST(AgentAskTest, FreshReadingsOfARow)
{
    // The row and the session share pid 4242, and the row names no session id yet, so the first
    // reading has nothing to contradict it.
    AgentRow row;
    row.pid = 4242;
    row.kind = AgentKind::claude;
    ClaudeSession session;
    session.pid = 4242;
    session.sessionId = QStringLiteral("s1");
    session.status = ClaudeSession::Status::waiting;
    session.waitingFor = QStringLiteral("approve Bash: rm");

    FreshState state {session, std::nullopt};
    EXPECT_EQ(state.sessionRead(row), SessionRead::waiting(QStringLiteral("approve Bash: rm")));
    // The row now expects "s2" while the session says "s1", so the reading belongs to another
    // session.
    row.edit().claudeSessionId = QStringLiteral("s2");
    EXPECT_EQ(state.sessionRead(row), SessionRead::other());
    // The id is cleared first, otherwise the mismatch would answer before the missing status could
    // be tested.
    row.edit().claudeSessionId.reset();
    session.status.reset();
    EXPECT_EQ((FreshState {session, std::nullopt}.sessionRead(row)), SessionRead::unavailable());
    // A Claude session says nothing about a row of another kind.
    row.kind = AgentKind::codex;
    EXPECT_EQ(state.sessionRead(row), SessionRead::unavailable());

    // The probe reads the pid's own session file; a question tool call wins.
    test::TempHome home;
    home.write(QStringLiteral(".claude/sessions/4242.json"),
        R"({"pid":4242,"sessionId":"s1","status":"waiting","waitingFor":"approve Bash: rm"})");
    // Back to claude, since the codex kind set above would make the session unavailable whatever
    // the file says.
    row.kind = AgentKind::claude;
    const WaitProbe probe = WaitProbe::standard();
    EXPECT_EQ(probe.wait(row).result(), AgentWait::permission);
    // The file still says "approve Bash: rm", so the question can come only from this tool call.
    row.toolCall = AgentToolCall {
        QStringLiteral("ask_question"), JSONValue(JSONValue::Object {}), QDateTime::currentDateTimeUtc()};
    EXPECT_EQ(probe.wait(row).result(), AgentWait::question);
}
