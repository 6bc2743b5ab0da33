/*
 * Pins down the exact text that agent hooks and the program exchange. Event URLs are parsed,
 * filtered by who sent them and built into shell commands, and a command's URL is fed back to the
 * parser so that both sides must agree. The socket tests resolve a path from the environment and
 * quote it for a shell, changing XDG_DATA_HOME step by step, so the order of those steps matters.
 * The last test builds the hook snippets from a fixed environment, which keeps them the same on
 * each machine, and compares them with golden files or rewrites those files on request.
 */
#include "Services/Hooks/AgentEventURL.h"
#include "Support/TestPaths.h"

#include "Services/Hooks/HookSocket.h"
#include "Shared/JSONValue.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using AgentEventURL::Event;
using Kind = AgentEventKind;

// Scheme, host and event name must match in exact case, while a path, a fragment and unknown
// parameters are ignored. The first e and the first pid decide: "pid=9&pid=x" gives 9, but
// "e=bad&e=stop" is refused. Query values are percent-decoded, so "st%6Fp" reads as stop; the host
// is not, so "agent%2Devent" fails. A pid runs from 2 to 2147483647, the largest qint32, and may
// have leading zeros or a single plus sign.
TEST(AgentEventURL, ParsesOnlyWellFormedEventURLs)
{
    const struct {
        const char* url;
        std::optional<Event> expected;
    } cases[] = {
        {"pomarel://agent-event?e=stop&pid=4242", Event {Kind::stop, 4242}},
        {"tolvane://agent-event?e=stop&pid=4242", Event {Kind::stop, 4242}},
        {"pomarel://agent-event?e=start&pid=2", Event {Kind::start, 2}},
        {"pomarel://agent-event?pid=77&e=input", Event {Kind::input, 77}},
        {"pomarel://agent-event?e=stop&pid=+42", Event {Kind::stop, 42}},
        {"pomarel://agent-event?e=stop&pid=0042", Event {Kind::stop, 42}},
        {"pomarel://agent-event?e=stop&pid=2147483647", Event {Kind::stop, 2147483647}},
        {"pomarel://agent-event/any/path?x=1&e=stop&pid=9&e=bad#frag", Event {Kind::stop, 9}},
        {"pomarel://agent-event?e=st%6Fp&pid=9", Event {Kind::stop, 9}},
        {"pomarel://agent-event?e=stop&pid=9&pid=x", Event {Kind::stop, 9}},
        // Refused.
        {"pomarel://agent-event?e=stop&pid=1", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=0", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=-5", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=", std::nullopt},
        {"pomarel://agent-event?e=stop&pid", std::nullopt},
        {"pomarel://agent-event?e=stop", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=12a", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=1.5", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=+-5", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=++5", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=%2042", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=2147483648", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=99999999999999999999", std::nullopt},
        {"pomarel://agent-event?e=Stop&pid=42", std::nullopt},
        {"pomarel://agent-event?e=bad&e=stop&pid=42", std::nullopt},
        {"pomarel://agent-event?e&e=stop&pid=42", std::nullopt},
        {"pomarel://agent-event?pid=42", std::nullopt},
        {"pomarel://agent-event?e=st%ZZop&pid=42", std::nullopt},
        {"pomarel://other?e=stop&pid=42", std::nullopt},
        {"pomarel://Agent-Event?e=stop&pid=42", std::nullopt},
        {"pomarel://agent%2Devent?e=stop&pid=42", std::nullopt},
        {"pomarel:agent-event?e=stop&pid=42", std::nullopt},
        {"pomarel://agent-event", std::nullopt},
        {"Pomarel://agent-event?e=stop&pid=42", std::nullopt},
        {"http://agent-event?e=stop&pid=42", std::nullopt},
        {"pomarel://agent-event?e=stop&pid=42 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.url);
        const std::optional<Event> event = AgentEventURL::parse(QString::fromUtf8(test.url));
        // This has to be an ASSERT: it ends the test on a mismatch, so the lines below never
        // dereference an empty expected value when a URL that should be refused is parsed.
        ASSERT_EQ(event.has_value(), test.expected.has_value());
        if (event) {
            EXPECT_EQ(event->kind, test.expected->kind);
            EXPECT_EQ(event->pid, test.expected->pid);
        }
    }
}

// Only the agent a URL names, or a process running under it, speaks for it;
// what else comes is dropped.
TEST(AgentEventURL, OnlyTheAgentsOwnURLsAreKept)
{
    const QList<qint32> handedBy {900, 800, 700}; // the sender, its parent, its grandparent
    // The kept list is compared as a whole, so surviving URLs must keep their text and their
    // order. With 4242 and 800 sent together, only the URL for 800 remains, since 4242 is not
    // among the three pids; one foreign URL does not discard its neighbours.
    const struct {
        QStringList urls;
        QStringList kept;
    } cases[] = {
        {{"pomarel://agent-event?e=stop&pid=800"}, {"pomarel://agent-event?e=stop&pid=800"}},
        {{"pomarel://agent-event?e=stop&pid=700", "pomarel://agent-event?e=input&pid=900"},
            {"pomarel://agent-event?e=stop&pid=700", "pomarel://agent-event?e=input&pid=900"}},
        {{"pomarel://agent-event?e=input&pid=4242"}, {}}, // an agent elsewhere
        {{"pomarel://agent-event?e=input&pid=4242", "pomarel://agent-event?e=start&pid=800"},
            {"pomarel://agent-event?e=start&pid=800"}},
        {{"pomarel://something-else?pid=800", "https://example.com/"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentEventURL::fromTheirAgents(c.urls, handedBy), c.kept) << c.urls.join(u' ').toStdString();
    // A sender that could not be looked at vouches for nothing.
    EXPECT_TRUE(AgentEventURL::fromTheirAgents({"pomarel://agent-event?e=stop&pid=800"}, {}).isEmpty());
}

TEST(AgentEventURL, URLCommandsCarryTheirOwnEventURL)
{
    const AgentEventURL::Environment environment {"/usr/bin/pomarel", "\"$HOME/x.sock\"", {}};
    for (const Kind kind : {Kind::start, Kind::stop, Kind::input}) {
        const QString command = AgentEventURL::urlCommand(kind, environment);
        // $PPID stays unexpanded inside double quotes, so the shell that runs the command fills in
        // its parent's pid. The sh -c form below wraps the same text in single quotes, which keeps
        // an outer shell from expanding it too early.
        EXPECT_EQ(command, "/usr/bin/pomarel \"pomarel://agent-event?e=" + rawValue(kind) + "&pid=$PPID\"");
        EXPECT_EQ(AgentEventURL::shellURLCommand(kind, environment), "sh -c '" + command + "'");
        // The URL the command passes parses back to its kind.
        const QString url = command.section('"', 1, 1).replace("$PPID", "4242");
        // The URL is the text between the first pair of double quotes. Putting 4242 in place of
        // $PPID does what the shell would do; parse takes digits for a pid, not the variable's
        // name.
        EXPECT_EQ(AgentEventURL::parse(url), (Event {kind, 4242}));
    }
    // A program path with shell characters is quoted at each level.
    const AgentEventURL::Environment odd {"/opt/it's here/pomarel", "\"$HOME/x.sock\"", {}};
    // Inside single quotes a shell has no escape for a quote, so the one in "it's" closes the
    // string, adds an escaped quote and opens the string again. The backslash is doubled here only
    // for the C++ literal.
    EXPECT_EQ(AgentEventURL::urlCommand(Kind::stop, odd),
        "'/opt/it'\\''s here/pomarel' \"pomarel://agent-event?e=stop&pid=$PPID\"");
}

TEST(HookSocket, NamesThePathTheServerListensOn)
{
    test::TempHome home;
    EXPECT_EQ(HookSocket::path(), home.path() + "/.local/share/Pomarel/hooks.sock");
    // An absolute XDG_DATA_HOME is written out, quoted where the shell needs it.
    EXPECT_EQ(HookSocket::shellWord().toStdString(), (home.path() + "/.local/share/Pomarel/hooks.sock").toStdString());

    // The space and the quote in this folder force quoting. The folder replaces .local/share as a
    // whole, so Pomarel/hooks.sock follows it directly.
    qputenv("XDG_DATA_HOME", (home.path() + "/it's data").toUtf8());
    EXPECT_EQ(HookSocket::shellWord().toStdString(),
        ("'" + home.path() + "/it'\\''s data/Pomarel/hooks.sock'").toStdString());

    // Without the variable the path falls back to the home folder, and the shell word names $HOME
    // instead of the folder's present value, so it is resolved when the command runs. Double
    // quotes allow that expansion and still keep the word whole.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(HookSocket::path(), home.path() + "/.local/share/Pomarel/hooks.sock");
    EXPECT_EQ(HookSocket::shellWord(), "\"$HOME/.local/share/Pomarel/hooks.sock\"");
    // A relative value counts as unset, so the word is the same default as above.
    qputenv("XDG_DATA_HOME", "relative");
    EXPECT_EQ(HookSocket::shellWord(), "\"$HOME/.local/share/Pomarel/hooks.sock\"");
}

TEST(HookSocket, ReportsPathsTooLongForAUnixSocket)
{
    // One slash plus maxPathBytes - 1 letters is exactly the longest path allowed. One more letter
    // makes the 108 bytes that the message reports, so the limit is 107, which leaves room for the
    // closing null in Linux's 108-byte sun_path.
    const QString fits = "/" + QString(HookSocket::maxPathBytes - 1, 'a');
    EXPECT_EQ(HookSocket::pathProblem(fits), std::nullopt);
    const std::optional<QString> problem = HookSocket::pathProblem(fits + "a");
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains("108 bytes long")) << problem->toStdString();
    // Bytes count, not characters.
    EXPECT_TRUE(HookSocket::pathProblem("/" + QString(60, QChar(0xE9))).has_value());
}

TEST(AgentEventURL, SnippetsMatchTheirGoldenFiles)
{
    // A fixed program path and the default socket word, as on a machine where
    // XDG_DATA_HOME is unset.
    const AgentEventURL::Environment environment {"/usr/bin/pomarel", "\"$HOME/.local/share/Pomarel/hooks.sock\"",
        [](const QString& source) { return "plugin for " + source; }};
    const QList<AgentEventURL::Hook> hooks = AgentEventURL::hooks(environment);
    const QStringList names {"Claude Code", "Codex", "Gemini CLI", "Antigravity", "Hermes", "Droid", "Copilot CLI",
        "Qwen Code", "Devin CLI", "Junie CLI", "Kiro CLI", "opencode", "Kilo Code", "Aider"};
    // The loop indexes names by the position of the hook, so a differing count must end the test
    // here. The order of the list is checked too.
    ASSERT_EQ(hooks.size(), names.size());
    const QDir golden(pomarel::test::sourceDir() + QStringLiteral("/tests/Services/Hooks/golden/hooks"));
    // Being set is enough, whatever the value. Snippets are then written to the golden files
    // instead of compared, while the name and JSON checks still run first.
    const bool update = qEnvironmentVariableIsSet("POMAREL_UPDATE_GOLDEN");
    for (qsizetype i = 0; i < hooks.size(); ++i) {
        const AgentEventURL::Hook& hook = hooks[i];
        SCOPED_TRACE(hook.name.toStdString());
        EXPECT_EQ(hook.name, names[i]);
        if (hook.method == HookInstaller::Method::ownFile && hook.file.endsWith(".js")) {
            EXPECT_EQ(hook.snippet, "plugin for " + QString(hook.name == "opencode" ? "opencode" : "kilo"));
            continue;
        }
        // JSON snippets are valid JSON that re-encodes to the same text.
        if (hook.method != HookInstaller::Method::manual || hook.file.endsWith(".json")) {
            const std::optional<JSONValue> value = JSONValue::parse(hook.snippet.toUtf8());
            ASSERT_TRUE(value && value->isObject());
            EXPECT_EQ(value->encoded(JSONValue::Format::Pretty), hook.snippet.toUtf8());
        }
        // "Claude Code" becomes claude-code.txt. toLower returns a new string, so the hook's own
        // name is left as it was.
        const QString file = golden.filePath(hook.name.toLower().replace(' ', '-') + ".txt");
        if (update) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(hook.snippet.toUtf8());
            continue;
        }
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_EQ(hook.snippet.toStdString(), in.readAll().toStdString());
    }
    // Returns a copy of the hook with this name. The name must be in the list, because the search
    // result is dereferenced at once.
    const auto row = [&](const char* name) {
        return *std::find_if(hooks.begin(), hooks.end(), [&](const auto& hook) { return hook.name == name; });
    };
    EXPECT_EQ(row("Claude Code").file, "~/.claude/settings.json");
    EXPECT_EQ(row("Antigravity").method, HookInstaller::Method::mergeNamed);
    EXPECT_EQ(row("Copilot CLI").method, HookInstaller::Method::ownFile);
    EXPECT_EQ(row("Kiro CLI").file, "~/.kiro/agents/<agent>.json");
    EXPECT_EQ(row("Aider").method, HookInstaller::Method::manual);
}
