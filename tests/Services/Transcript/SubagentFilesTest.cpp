/*
 * Follows SubagentFiles over a folder of agent-*.jsonl transcripts and their .meta.json files.
 * refresh() reads what is new and returns the latest step by tool id for the transcripts that
 * changed; working() then tells which subagents are still busy, so a test that changes a file
 * calls refresh() before it asks working(). The current time is passed in, which lets the tests
 * move an hour ahead without waiting. The helpers above the tests write single JSON lines in the
 * form a transcript has.
 */
#include "Services/Transcript/SubagentFiles.h"

#include "Support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace pomarel;

namespace {

// Seconds since the epoch with milliseconds as the fraction, the unit that refresh() and working()
// are given.
double now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

// The description carries terminal escapes and outer blanks so that a test can see them removed.
// Further fields in more must begin with a comma, or the result is not valid JSON.
QByteArray meta(const char* toolId, const char* more = "")
{
    return QByteArray(R"({"toolUseId":")") + toolId + R"(","description":"  Find the \u001b[1mcallers\u001b[0m  ")"
        + more + "}";
}

// The content is inserted as raw JSON and the line ends with its newline. The fixed timestamp
// matters to the test that compares it with the time of a notification.
QByteArray assistant(const QByteArray& content, const char* stop = "tool_use",
    const char* timestamp = "2026-01-02T03:04:05.000Z")
{
    return QByteArray(R"({"type":"assistant","timestamp":")") + timestamp + R"(","cwd":"/p","message":{"stop_reason":")"
        + stop + R"(","content":)" + content + "}}\n";
}

// The command goes into the JSON unescaped, so it must not contain quotes or backslashes.
QByteArray bash(const char* command)
{
    return assistant(QByteArray(R"([{"type":"tool_use","id":"x","name":"Bash","input":{"command":")") + command
        + R"("}}])");
}

// A failed ASSERT leaves this helper but not the test that called it. The file is closed on
// return, so the bytes are on disk for the next refresh().
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

// The time is cut to a whole second, which can make the file slightly older than asked but not
// younger.
void age(const QString& path, double seconds)
{
    const double at = now() - seconds;
    struct timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = time_t(at);
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

QStringList ids(const QList<SubagentFiles::Subagent>& list)
{
    QStringList made;
    for (const auto& subagent : list)
        made.append(subagent.agentId);
    return made;
}

} // namespace

TEST(SubagentFilesTest, ActivityOncePerChangeAndMetaFilesRead)
{
    test::TempHome home;
    const QString folder = home.file("s/subagents");
    home.write("s/subagents/agent-a1.jsonl",
        assistant(R"([{"type":"text","text":"Looking"}])") + bash("ls -la"));
    home.write("s/subagents/agent-a1.meta.json", meta("toolu_1", R"(,"agentType":"Explore","spawnDepth":1)"));
    home.write("s/subagents/agent-b2.jsonl", bash("pwd")); // its meta file comes later
    home.write("s/subagents/agent-c3.jsonl", bash("make"));
    home.write("s/subagents/agent-c3.meta.json", meta("toolu_3", R"(,"agentType":"not a name","spawnDepth":2)"));
    home.write("s/subagents/agent-d4.jsonl", bash("true"));
    // A tool id of 129 characters is refused, so d4 shows up in neither the steps nor the working
    // list.
    home.write("s/subagents/agent-d4.meta.json", meta(QByteArray(129, 't').constData()));
    home.write("s/subagents/notes.jsonl", bash("ignored"));

    SubagentFiles files(folder);
    // b2 is left out while no meta file ties it to a tool id. c3 does report its step, though
    // working() below omits it.
    EXPECT_EQ(files.refresh(now()),
        (QMap<QString, QString> {{"toolu_1", "Bash · ls -la"}, {"toolu_3", "Bash · make"}}));
    // Nothing was written in between, so the same steps are not reported twice.
    EXPECT_TRUE(files.refresh(now()).isEmpty());
    auto working = files.working({}, now());
    ASSERT_EQ(ids(working), QStringList {"a1"}); // c3 is nested deeper
    EXPECT_EQ(working[0].toolId, "toolu_1");
    EXPECT_EQ(working[0].type, "Explore");
    EXPECT_EQ(working[0].task, "Find the callers");

    // The transcript itself has not changed since it was read; its step was kept and is reported
    // as soon as the meta file supplies the tool id.
    home.write("s/subagents/agent-b2.meta.json", meta("toolu_2", R"(,"agentType":"bad type!")"));
    EXPECT_EQ(files.refresh(now()), (QMap<QString, QString> {{"toolu_2", "Bash · pwd"}}));
    working = files.working({}, now());
    ASSERT_EQ(working.size(), 2);
    EXPECT_EQ(working[1].agentId, "b2");
    EXPECT_EQ(working[1].type, std::nullopt); // shown as "Agent"
}

TEST(SubagentFilesTest, StepsOfAssistantLines)
{
    // A path under /p comes out without that part. Empty lines at the start of a text are skipped,
    // but a first line of blanks makes the text count for nothing, even with "later" below it, and
    // the tool's name stands. A tool without a name gives no step, and long text is cut to 160
    // characters.
    const struct {
        QByteArray content;
        std::optional<QString> step;
    } cases[] = {
        {R"([{"type":"tool_use","name":"Read","input":{"file_path":"/p/src/a.c"}},{"type":"text","text":""}])",
            "Read · src/a.c"},
        {R"([{"type":"tool_use","name":"Read","input":{}},{"type":"text","text":"  \n\nlater"}])", "Read"},
        {R"([{"type":"text","text":"\n  First line  \nsecond"}])", "First line"},
        {R"([{"type":"thinking","thinking":"hmm"},{"type":"tool_use","name":""}])", std::nullopt},
        {R"([{"type":"text","text":")" + QByteArray(200, 'w') + R"("}])", QString(160, u'w')},
        {R"("just a string")", std::nullopt},
    };
    // step() is given a bare line, so the newline that assistant() adds is taken off first.
    for (const auto& c : cases)
        EXPECT_EQ(SubagentFiles::step(assistant(c.content).trimmed()), c.step) << c.content.constData();
}

TEST(SubagentFilesTest, EndsTurnsNotificationsAndOldFiles)
{
    test::TempHome home;
    const QString folder = home.file("subagents");
    const QString a = folder + "/agent-a.jsonl";
    home.write("subagents/agent-a.jsonl", bash("one") + assistant(R"([{"type":"text","text":"Done."}])", "end_turn"));
    home.write("subagents/agent-a.meta.json", meta("ta"));
    home.write("subagents/agent-b.jsonl", bash("two"));
    home.write("subagents/agent-b.meta.json", meta("tb"));
    home.write("subagents/agent-old.jsonl", bash("three"));
    home.write("subagents/agent-old.meta.json", meta("told"));
    // One second past the hour: the file is too old to be reported by the first refresh().
    age(folder + "/agent-old.jsonl", 3601);

    SubagentFiles files(folder);
    // "a" reports just its last step, and it does so although "end_turn" means it is no longer
    // working.
    EXPECT_EQ(files.refresh(now()), (QMap<QString, QString> {{"ta", "Done."}, {"tb", "Bash · two"}}));
    EXPECT_EQ(ids(files.working({}, now())), QStringList {"b"});
    // A task notification as recent as its last line reports it done.
    const double wrote = 1767323045;
    // 1767323045 is 2026-01-02T03:04:05Z, the timestamp assistant() gives its lines. An equal time
    // already counts as done, while one second less belongs to something earlier and leaves "b"
    // working.
    EXPECT_TRUE(files.working({{"b", wrote}}, now()).isEmpty());
    EXPECT_EQ(ids(files.working({{"b", wrote - 1}}, now())), QStringList {"b"});

    // A later line of a turn that goes on makes "a" work again; the old file
    // is read from its former size onwards once it is written again.
    append(a, bash("again"));
    // Writing also makes the file's time current again. Its step is "woken", taken from the new
    // line.
    append(folder + "/agent-old.jsonl", bash("woken"));
    EXPECT_EQ(files.refresh(now()), (QMap<QString, QString> {{"ta", "Bash · again"}, {"told", "Bash · woken"}}));
    EXPECT_EQ(ids(files.working({}, now())).size(), 3);
    append(a, QByteArray(R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})") + '\n');
    // Called so that the interruption is read; the returned steps do not matter here.
    files.refresh(now());
    EXPECT_FALSE(ids(files.working({}, now())).contains("a"));
    // An hour without a change ends it too.
    EXPECT_TRUE(files.working({}, now() + 3601).isEmpty());
}

TEST(SubagentFilesTest, MetaFilesThatAreFifosOrHugeAreSkippedAtOnce)
{
    test::TempHome home;
    const QString folder = home.file("subagents");
    home.write("subagents/agent-f.jsonl", bash("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/agent-f.meta.json").constData(), 0600), 0);
    home.write("subagents/agent-h.jsonl", bash("huge"));
    // The padding alone is 65535 bytes, and the JSON around it takes the file past 64 KiB. It is
    // still valid JSON, so its size is the reason it is skipped.
    home.write("subagents/agent-h.meta.json", meta("th", (",\"pad\":\"" + QByteArray(65535, 'x') + "\"").constData()));
    home.write("subagents/agent-k.jsonl", bash("kept"));
    home.write("subagents/agent-k.meta.json", meta("tk"));
    SubagentFiles files(folder);
    QElapsedTimer timer;
    timer.start();
    // The transcripts of "f" and "h" are ordinary files; without a usable meta file there is no
    // tool id to report them under.
    EXPECT_EQ(files.refresh(now()), (QMap<QString, QString> {{"tk", "Bash · kept"}}));
    EXPECT_LT(timer.elapsed(), 10000);
}
