/*
 * Checks how CodexDaemon turns the JSON of Codex threads into session records, and how it ties a
 * thread to one row of the agent list. The records tests call static functions on hand-built JSON
 * and need no connection. The symlink test and the folder test fill rows, call known() to connect
 * a daemon to a fake server and announce the threads, then ask match() or agent() about a thread
 * id. Test and daemon share rows through a callback. The daemon pointer is null until known() has
 * run.
 */
#include "Services/Codex/CodexDaemon.h"

#include "Support/FakeCodexServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using test::codexRow;
using test::codexStatus;
using test::codexThread;
using test::FakeCodexServer;
using State = CodexDaemon::State;
using Unmatched = CodexDaemon::Unmatched;

// Waiting needs the type "active" and a known flag inside an array. Absent flags, unfamiliar
// entries such as 3 or "other", and a bare string in place of the array all leave the state at
// active. A status that is missing, is not an object or has a non-string type falls to other.
TEST(CodexDaemonRecordsTest, StatusesReadAsStates)
{
    const struct {
        std::optional<JSONValue> status;
        State state;
    } cases[] = {
        {codexStatus(QStringLiteral("active"), {QStringLiteral("waitingOnUserInput")}), State::waiting},
        {codexStatus(QStringLiteral("active"), {QStringLiteral("waitingOnApproval")}), State::waiting},
        {codexStatus(QStringLiteral("active")), State::active},
        {JSONValue(JSONValue::Object {{"type", "active"}}), State::active},
        {JSONValue(JSONValue::Object {{"type", "active"}, {"activeFlags", JSONValue::Array {3, "other"}}}),
            State::active},
        {JSONValue(JSONValue::Object {{"type", "active"}, {"activeFlags", "waitingOnApproval"}}), State::active},
        {codexStatus(QStringLiteral("idle")), State::idle},
        {codexStatus(QStringLiteral("systemError")), State::other},
        {JSONValue("idle"), State::other},
        {JSONValue(JSONValue::Object {{"type", 1}}), State::other},
        {std::nullopt, State::other},
    };
    // The encoded status names the failing case, with "?" if it can't be encoded and "none" if
    // there was no status.
    for (const auto& c : cases)
        EXPECT_EQ(CodexDaemon::state(c.status), c.state)
            << (c.status ? c.status->encoded().value_or("?").toStdString() : "none");
}

TEST(CodexDaemonRecordsTest, ThreadsReadAsRecords)
{
    // Without a value the "ephemeral" key is left out altogether, which is a different case from a
    // key holding false.
    const auto thread = [](const JSONValue& originator, std::optional<JSONValue> ephemeral) {
        JSONValue::Object object {{"originator", originator}};
        if (ephemeral)
            object.emplace("ephemeral", *ephemeral);
        return JSONValue(std::move(object));
    };
    // A thread is interactive when its originator is "codex-tui" and ephemeral is not the boolean
    // true. The string "true" doesn't count as true, so that thread stays interactive.
    const struct {
        JSONValue thread;
        bool interactive;
    } cases[] = {
        {thread("codex-tui", JSONValue(true)), false},
        {thread("codex-tui", JSONValue(false)), true},
        {thread("codex-tui", std::nullopt), true},
        {thread("codex-tui", JSONValue("true")), true},
        {thread("codex_vscode", JSONValue(false)), false},
        {thread(JSONValue(), JSONValue(false)), false},
        {JSONValue::Object {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexDaemon::session(c.thread).interactive, c.interactive)
            << c.thread.encoded().value_or("?").toStdString();

    const CodexDaemon::Session full = CodexDaemon::session(codexThread(QStringLiteral("t"), QStringLiteral("/w"),
        codexStatus(QStringLiteral("idle")), QStringLiteral("codex-tui"), QStringLiteral("p")));
    // The record holds folder, parent, interactive and state; the thread's own id "t" is not part
    // of it.
    EXPECT_EQ(full, (CodexDaemon::Session {QStringLiteral("/w"), QStringLiteral("p"), true, State::idle}));
    // JSON that is not an object still gives a record, with empty texts, rather than an error.
    EXPECT_EQ(CodexDaemon::session(JSONValue("not an object")), (CodexDaemon::Session {{}, {}, false, State::other}));
}

TEST(CodexDaemonRecordsTest, KeysCarryTheIdAsCompactJson)
{
    // The number 12 and the string "12" must give different keys, so the quotes of the JSON string
    // are kept: abc#12 against abc#"12".
    EXPECT_EQ(CodexDaemon::key(QStringLiteral("abc"), JSONValue(12)), QStringLiteral("abc#12"));
    EXPECT_EQ(CodexDaemon::key(QStringLiteral("abc"), JSONValue("12")), QStringLiteral("abc#\"12\""));
    // The slash stays unescaped; an encoder that wrote it as \/ would change the key.
    EXPECT_EQ(CodexDaemon::key(QStringLiteral("abc"), JSONValue("a/b")), QStringLiteral("abc#\"a/b\""));
    // NaN has no JSON form, so nothing follows the separator.
    EXPECT_EQ(CodexDaemon::key(QStringLiteral("abc"), JSONValue(std::nan(""))), QStringLiteral("abc#"));
}

class CodexDaemonMatchingTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the daemon goes first, while the server and the
    // rows its callback reads still exist. Keep daemon declared last.
    FakeCodexServer server;
    QList<AgentRow> rows;
    std::unique_ptr<CodexDaemon> daemon;

    // A connected daemon that knows `threads`.
    CodexDaemon& known(const QList<JSONValue>& threads, std::function<QString(const QString&)> resolve = {})
    {
        CodexDaemon::Environment environment = server.environment();
        if (resolve)
            environment.resolve = std::move(resolve);
        // The callback returns the current rows at each call, so it also sees changes made after
        // the daemon was built.
        daemon = std::make_unique<CodexDaemon>(environment, [this] { return rows; });
        // The list of loaded threads is answered as empty, so the sessions counted below come from
        // the notifications.
        server.script = [](const QString& method, const JSONValue&) -> std::optional<CodexRPC::Response> {
            if (method == QLatin1String("thread/loaded/list"))
                return JSONValue(JSONValue::Object {{"data", JSONValue::Array {}}});
            return std::nullopt;
        };
        // This row is present only while connecting. It is taken off again before the threads are
        // announced, leaving just the rows the test set up.
        rows.append(codexRow(1, QStringLiteral("/elsewhere")));
        const Task<void> connecting = daemon->connect();
        EXPECT_TRUE(QTest::qWaitFor([&] { return connecting.isDone(); }, 5000));
        rows.removeLast();
        for (const JSONValue& thread : threads)
            server.notify(QStringLiteral("thread/started"), JSONValue::Object {{"thread", thread}});
        // Waits until there are as many sessions as threads given, so each thread needs an id of
        // its own and must be recorded even if it can't be matched, like the one without a folder.
        EXPECT_TRUE(QTest::qWaitFor([&] { return daemon->sessions().size() == size_t(threads.size()); }, 5000));
        return *daemon;
    }

    static JSONValue thread(const QString& id, const QString& cwd, const std::optional<QString>& parent = {},
        const QString& originator = QStringLiteral("codex-tui"))
    {
        return codexThread(id, cwd, codexStatus(QStringLiteral("idle")), originator, parent);
    }
};

TEST_F(CodexDaemonMatchingTest, AThreadMatchesTheOneCodexRowInItsFolder)
{
    // Folders a and b have one row each and c has two. The row in d differs by its third argument
    // and row 16 by its kind, and neither is counted: the cases for d and e expect 0 agents.
    rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/b")),
        codexRow(13, QStringLiteral("/work/c")), codexRow(14, QStringLiteral("/work/c")),
        codexRow(15, QStringLiteral("/work/d"), QStringLiteral("Codex"))};
    AgentRow claude = codexRow(16, QStringLiteral("/work/e"));
    claude.kind = AgentKind::claude;
    rows.append(claude);
    // A child thread is matched by its topmost parent's folder, not its own: "sub" lies in
    // /work/b, where row 12 is, yet gets 11 through "a". "orphan" lies in /work/a but gets no row,
    // because its parent isn't known.
    QList<JSONValue> threads {
        thread(QStringLiteral("a"), QStringLiteral("/work/a")),
        thread(QStringLiteral("sub"), QStringLiteral("/work/b"), QStringLiteral("a")),
        thread(QStringLiteral("orphan"), QStringLiteral("/work/a"), QStringLiteral("gone")),
        thread(QStringLiteral("c"), QStringLiteral("/work/c")),
        thread(QStringLiteral("none"), QStringLiteral("/work/z")),
        thread(QStringLiteral("app"), QStringLiteral("/work/d")),
        thread(QStringLiteral("claude"), QStringLiteral("/work/e")),
        thread(QStringLiteral("ide"), QStringLiteral("/work/a"), {}, QStringLiteral("codex_vscode")),
        JSONValue::Object {{"id", "nofolder"}, {"originator", "codex-tui"}},
    };
    // Chains below "a": link1 .. link9, each the child of the one before.
    for (int i = 1; i <= 9; ++i)
        threads.append(thread(QStringLiteral("link%1").arg(i), QStringLiteral("/x"),
            i == 1 ? QStringLiteral("a") : QStringLiteral("link%1").arg(i - 1)));
    known(threads);

    // The link cases fix how far parents are followed. From link8 it takes eight steps to reach
    // "a", which still works; link9 would need nine and ends as unknownSession. Their own folder
    // /x has no row, so 11 can only come from "a".
    const struct {
        const char* thread;
        std::variant<qint32, Unmatched> expected;
    } cases[] = {
        {"a", 11},
        {"sub", 11},
        {"orphan", Unmatched {Unmatched::Kind::unknownSession}},
        {"c", Unmatched {Unmatched::Kind::agents, 2}},
        {"none", Unmatched {Unmatched::Kind::agents, 0}},
        {"app", Unmatched {Unmatched::Kind::agents, 0}},
        {"claude", Unmatched {Unmatched::Kind::agents, 0}},
        {"ide", Unmatched {Unmatched::Kind::notTheTUIs}},
        {"nofolder", Unmatched {Unmatched::Kind::noFolder}},
        {"unrecorded", Unmatched {Unmatched::Kind::unknownSession}},
        {"link8", 11},
        {"link9", Unmatched {Unmatched::Kind::unknownSession}},
    };
    for (const auto& c : cases) {
        // With no record passed in, the daemon has to use the one it holds for this id.
        const CodexDaemon::Match match = daemon->match(QString::fromLatin1(c.thread), std::nullopt);
        if (const qint32* pid = std::get_if<qint32>(&c.expected)) {
            // The assertion must come before std::get, which throws when the variant holds the
            // other type. The description is only read when the assertion fails, and then the
            // match does hold a reason.
            ASSERT_TRUE(std::holds_alternative<AgentRow>(match)) << c.thread << ": "
                << std::get<Unmatched>(match).description().toStdString();
            EXPECT_EQ(std::get<AgentRow>(match).pid, *pid) << c.thread;
            EXPECT_EQ(daemon->agent(QString::fromLatin1(c.thread), std::nullopt)->pid, *pid) << c.thread;
        } else {
            ASSERT_TRUE(std::holds_alternative<Unmatched>(match)) << c.thread;
            EXPECT_EQ(std::get<Unmatched>(match), std::get<Unmatched>(c.expected)) << c.thread;
            // agent() must agree with match(): a row where there is a match, and empty for
            // whatever reason there is none.
            EXPECT_FALSE(daemon->agent(QString::fromLatin1(c.thread), std::nullopt)) << c.thread;
        }
    }
    // A record given by the caller stands for the thread.
    const CodexDaemon::Session given {QStringLiteral("/work/b"), {}, true, State::idle};
    // The same id ended as unknownSession in the table above; with the given folder /work/b it
    // finds row 12.
    EXPECT_EQ(std::get<AgentRow>(daemon->match(QStringLiteral("unrecorded"), given)).pid, 12);
}

TEST_F(CodexDaemonMatchingTest, ReasonsReadAsPlainWords)
{
    // The count is part of the text, and zero has its own singular wording. One is not tried here,
    // since a single row is a match.
    EXPECT_EQ((Unmatched {Unmatched::Kind::agents, 2}).description(),
        QStringLiteral("2 codex agents are listed in its folder"));
    EXPECT_EQ((Unmatched {Unmatched::Kind::agents, 0}).description(),
        QStringLiteral("no codex agent is listed in its folder"));
    EXPECT_EQ((Unmatched {Unmatched::Kind::unknownSession}).description(), QStringLiteral("its session isn't known"));
    EXPECT_EQ((Unmatched {Unmatched::Kind::notTheTUIs}).description(),
        QStringLiteral("not a session of Codex's terminal UI"));
    EXPECT_EQ((Unmatched {Unmatched::Kind::noFolder}).description(), QStringLiteral("its session names no folder"));
}

TEST_F(CodexDaemonMatchingTest, ARowInASymlinkedFolderMatchesTheThreadInItsTarget)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    // The temporary folder may itself be reached through a symlink, so its canonical path is used;
    // otherwise the resolved link could be spelled differently from the thread's folder.
    const QString real = QDir(dir.path()).canonicalPath() + QStringLiteral("/real");
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    rows = {codexRow(21, link)};
    // The standard resolver is passed in so that the link on disk is really followed.
    known({thread(QStringLiteral("t"), real)}, CodexDaemon::Environment::standard().resolve);
    EXPECT_EQ(daemon->agent(QStringLiteral("t"), std::nullopt)->pid, 21);
    // A path that does not exist is compared as it is.
    EXPECT_EQ(CodexDaemon::Environment::standard().resolve(QStringLiteral("/no/such/folder")),
        QStringLiteral("/no/such/folder"));
}

} // namespace
} // namespace pomarel
