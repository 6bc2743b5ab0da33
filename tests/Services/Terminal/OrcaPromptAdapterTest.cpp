/*
 * Drives an OrcaPromptAdapter through a scripted command runner, so the tests see the exact
 * command lines it asks for and how it turns the replies into a PromptBlock or a screen text. The
 * fixture starts cat in a private tmux pane and hands over its pid and start second as the agent.
 * Each test queues replies in FakeOrca, calls the adapter and compares the recorded calls. Replies
 * must be queued in the order they are asked for: the text first, then Enter.
 */
#include "Services/Terminal/OrcaPromptAdapter.h"

#include "Platform/TerminalForeground.h"
#include "Support/SpawnedGroup.h"
#include "Support/TmuxServer.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QString handle = QStringLiteral("term_123e4567-e89b-12d3-a456-426614174000");
const QString cli = QStringLiteral("/opt/Orca/resources/bin/orca");

using Result = std::optional<ProcessRunner::Result>;

// Stands in for Orca's tool: records each command line and answers in turn.
struct FakeOrca {
    QList<QStringList> calls;
    // Taken from the front. Once the list is empty a call gets nullopt, the same answer as for a
    // tool that could not be started.
    QList<Result> answers;

    // The returned function keeps a pointer to this object, so the FakeOrca must stay in place for
    // as long as an adapter uses it.
    CommandRunner runner()
    {
        return [this](const QString& exe, const QStringList& args, const std::optional<QByteArray>& input) -> Result {
            EXPECT_EQ(exe, cli);
            // The text travels in the arguments, so standard input must stay unset.
            EXPECT_FALSE(input);
            calls.append(args);
            return answers.isEmpty() ? Result() : answers.takeFirst();
        };
    }
};

Result reply(QByteArray json, int status = 0)
{
    return ProcessRunner::Result {std::move(json), {}, status};
}

const QByteArray ok = R"({"ok":true,"result":{}})";

} // namespace

// The agent must hold its terminal: a tmux pane gives a real one here.
class OrcaPromptAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.isUsable())
            GTEST_SKIP() << "tmux is not installed";
        m_pane = m_server.start({QStringLiteral("/bin/cat")});
        ASSERT_TRUE(m_pane);
        // cat may not hold the terminal yet when start() returns, and an adapter asked too early
        // could answer noTerminal.
        ASSERT_TRUE(test::eventually(
            [&] { return TerminalForeground::holds(m_pane->process.pid, m_pane->process.startSec, m_pane->tty); }));
    }

    ProcessKey agent() const { return m_pane->process; }

private:
    test::TmuxServer m_server;
    std::optional<test::TmuxServer::Pane> m_pane;
};

TEST_F(OrcaPromptAdapterTest, SendsTheTextThenEnterOnceConfirmed)
{
    FakeOrca orca;
    orca.answers = {reply(ok), reply(ok)};
    const OrcaPromptAdapter adapter(cli, handle, agent(), orca.runner());
    // check() runs no command of its own: the two calls counted below both come from send().
    EXPECT_EQ(adapter.check(), std::nullopt);
    EXPECT_EQ(adapter.send(QStringLiteral("--enter \x1b[201~now"), [] { return std::optional<PromptBlock>(); }),
        std::nullopt);
    ASSERT_EQ(orca.calls.size(), 2);
    // The text is one argument glued to its option, so it can never be read
    // as an option of its own.
    EXPECT_EQ(orca.calls[0], QStringList({"terminal", "send", "--terminal", handle, "--text=--enter now", "--json"}));
    EXPECT_EQ(orca.calls[1], QStringList({"terminal", "send", "--terminal", handle, "--enter", "--json"}));
}

TEST_F(OrcaPromptAdapterTest, StopsAtTheConfirmAndAtTheToolsRefusals)
{
    FakeOrca orca;
    orca.answers = {reply(ok)};
    const OrcaPromptAdapter adapter(cli, handle, agent(), orca.runner());
    // The confirm step is asked after the text has gone out. Its block becomes the result of
    // send() and Enter is never sent, which leaves one recorded call.
    EXPECT_EQ(
        adapter.send(QStringLiteral("hi"), [] { return std::optional(PromptBlock::inDialog); }), PromptBlock::inDialog);
    EXPECT_EQ(orca.calls.size(), 1);

    struct Case {
        const char* what;
        QList<Result> answers;
    };
    // An exit status of 2 fails even though the JSON says ok. In the last row the text was already
    // accepted when Enter is refused.
    const Case cases[] = {
        {"not started", {Result()}},
        {"text refused", {reply(R"({"ok":false,"error":{"code":"not_found"}})", 1)}},
        {"exit status", {reply(ok, 2)}},
        {"enter refused", {reply(ok), reply(R"({"ok":false})")}},
    };
    for (const Case& c : cases) {
        FakeOrca failing;
        failing.answers = c.answers;
        EXPECT_EQ(OrcaPromptAdapter(cli, handle, agent(), failing.runner())
                      .send(QStringLiteral("hi"), [] { return std::optional<PromptBlock>(); }),
            PromptBlock::sendFailed)
            << c.what;
    }
}

TEST_F(OrcaPromptAdapterTest, ReadsTheScreenTail)
{
    FakeOrca orca;
    orca.answers = {reply(R"({"ok":true,"result":{"terminal":{"tail":["one  ","two","",""]}}})")};
    const OrcaPromptAdapter adapter(cli, handle, agent(), orca.runner());
    EXPECT_EQ(adapter.screen(), QStringLiteral("one\ntwo"));
    ASSERT_EQ(orca.calls.size(), 1);
    EXPECT_EQ(
        orca.calls[0], QStringList({"terminal", "read", "--terminal", handle, "--screen", "--limit", "60", "--json"}));
    // The only queued reply is used up, so this read fails and gives no text.
    EXPECT_EQ(adapter.screen(), std::nullopt);
}

TEST_F(OrcaPromptAdapterTest, ABadHandleOrAnAgentGoneRunsNothing)
{
    FakeOrca orca;
    const auto noConfirm = [] { return std::optional<PromptBlock>(); };
    EXPECT_EQ(OrcaPromptAdapter(cli, QStringLiteral("term_x --all"), agent(), orca.runner()).send("hi", noConfirm),
        PromptBlock::noTerminal);
    // The same pid with another start second counts as another process, which guards against a
    // reused pid.
    const ProcessKey gone {agent().pid, agent().startSec + 1};
    EXPECT_EQ(OrcaPromptAdapter(cli, handle, gone, orca.runner()).send("hi", noConfirm), PromptBlock::noTerminal);
    EXPECT_EQ(OrcaPromptAdapter(cli, handle, gone, orca.runner()).screen(), std::nullopt);
    EXPECT_TRUE(orca.calls.isEmpty());
}
