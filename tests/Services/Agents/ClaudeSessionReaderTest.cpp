/*
 * Turns Claude Code session files into sessions keyed by pid, and checks what is accepted, skipped
 * and remembered. parse() handles the JSON of one file, while sessions() lists the folder and goes
 * through a cache keyed by file name, so an unchanged file is not parsed twice. The folder tests
 * create the TempHome before the reader, whose default directory lies inside that home.
 * Modification times are set by hand where a test depends on the cache noticing or missing a
 * change.
 */
#include "Services/Agents/ClaudeSessionReader.h"

#include "Support/AgentFiles.h"
#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::TempHome;

namespace {

QDateTime at(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// Both %1 places take the pid, so 100 gives the session id "s-100". The extra text lands just
// before the closing brace and has to bring its own leading comma.
QByteArray sessionFile(int pid, const char* extra = "")
{
    return QStringLiteral(R"({"pid": %1, "sessionId": "s-%1", "status": "busy"%2})")
        .arg(pid)
        .arg(QString::fromUtf8(extra))
        .toUtf8();
}

} // namespace

TEST(ClaudeSessionReader, ParsesEveryField)
{
    // When both times are given, statusUpdatedAt wins and the updatedAt of 5 is ignored. The
    // unknown key does no harm.
    const std::optional<ClaudeSession> session = ClaudeSessionReader::parse(R"({
        "pid": 4242, "sessionId": "abc", "status": "waiting", "cwd": "/home/u/p",
        "startedAt": 1500, "statusUpdatedAt": 1700000000123, "updatedAt": 5,
        "waitingFor": "approve Bash", "version": "2.1.288", "kind": "interactive",
        "entrypoint": "cli", "unknown": [1, 2]})");
    ASSERT_TRUE(session);
    ClaudeSession expected;
    expected.pid = 4242;
    expected.sessionId = QStringLiteral("abc");
    expected.status = ClaudeSession::Status::waiting;
    expected.cwd = QStringLiteral("/home/u/p");
    expected.startedAt = at(1500);
    expected.statusUpdatedAt = at(1700000000123);
    expected.waitingFor = QStringLiteral("approve Bash");
    expected.version = QStringLiteral("2.1.288");
    expected.kind = QStringLiteral("interactive");
    expected.entrypoint = QStringLiteral("cli");
    EXPECT_EQ(*session, expected);
    EXPECT_EQ(session->startedAt->toMSecsSinceEpoch(), 1500);
}

TEST(ClaudeSessionReader, ParseEdgeCases)
{
    struct Case {
        const char* name;
        const char* json;
        bool valid;
    };
    // A usable file needs an integer pid that fits 32 bits and a session id that is non-empty
    // text. 2147483647 is the largest such pid and passes; 3000000000 is refused and not wrapped,
    // and 12.5 is refused and not cut to 12.
    const Case cases[] = {
        {"pid beyond 32 bits", R"({"pid": 3000000000, "sessionId": "a"})", false},
        {"largest pid", R"({"pid": 2147483647, "sessionId": "a"})", true},
        {"fractional pid", R"({"pid": 12.5, "sessionId": "a"})", false},
        {"pid as text", R"({"pid": "12", "sessionId": "a"})", false},
        {"pid missing", R"({"sessionId": "a"})", false},
        {"empty session id", R"({"pid": 12, "sessionId": ""})", false},
        {"session id not text", R"({"pid": 12, "sessionId": 7})", false},
        {"not JSON", "{\"pid\": 12, ", false},
        {"an array", R"([{"pid": 12, "sessionId": "a"}])", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeSessionReader::parse(c.json).has_value(), c.valid) << c.name;

    // Dereferences the result unchecked, so it is meant for JSON with a valid pid and session id.
    const auto parsed = [](const char* json) { return *ClaudeSessionReader::parse(json); };
    // An unknown status word keeps the session, without a status.
    EXPECT_FALSE(parsed(R"({"pid": 1, "sessionId": "a", "status": "thinking"})").status);
    EXPECT_EQ(parsed(R"({"pid": 1, "sessionId": "a", "status": "shell"})").status, ClaudeSession::Status::shell);
    // updatedAt stands in for statusUpdatedAt; neither gives none.
    EXPECT_EQ(parsed(R"({"pid": 1, "sessionId": "a", "updatedAt": 2000})").statusUpdatedAt, at(2000));
    // A statusUpdatedAt of the wrong type counts as missing, so the 9 from updatedAt is used.
    EXPECT_EQ(parsed(R"({"pid": 1, "sessionId": "a", "statusUpdatedAt": "x", "updatedAt": 9})").statusUpdatedAt, at(9));
    EXPECT_FALSE(parsed(R"({"pid": 1, "sessionId": "a"})").statusUpdatedAt);
    // Values of the wrong type, or times no clock writes, are absent.
    const ClaudeSession odd = parsed(R"({"pid": 1, "sessionId": "a", "cwd": 5, "version": null, "startedAt": 1e300})");
    EXPECT_FALSE(odd.cwd);
    EXPECT_FALSE(odd.version);
    // 1e300 milliseconds is far beyond what a 64-bit integer holds, so the value is dropped while
    // the session stays.
    EXPECT_FALSE(odd.startedAt);
}

TEST(ClaudeSessionReader, ListsJsonFilesAndSkipsWhatIsNotASessionFile)
{
    TempHome home;
    ClaudeSessionReader reader;
    EXPECT_EQ(reader.directory, home.file(QStringLiteral(".claude/sessions")));
    // The folder does not exist yet, which means no sessions and is not an error.
    EXPECT_TRUE(reader.sessions().isEmpty());

    home.write(QStringLiteral(".claude/sessions/100.json"), sessionFile(100));
    // A leading dot does not hide the file from the reader: pid 200 is expected below. The
    // upper-case extension and the .tmp suffix that follow do keep files out.
    home.write(QStringLiteral(".claude/sessions/.200.json"), sessionFile(200));
    home.write(QStringLiteral(".claude/sessions/300.JSON"), sessionFile(300));
    home.write(QStringLiteral(".claude/sessions/400.json.tmp"), sessionFile(400));
    home.write(QStringLiteral(".claude/sessions/500.json"), "not json");
    // The closing brace from sessionFile() falls inside the padding string, giving "padding":
    // "}xxx…", and the appended quote and brace then end the document. The JSON is valid, so size
    // alone gets the file refused.
    home.write(QStringLiteral(".claude/sessions/600.json"),
        sessionFile(600, R"(, "padding": ")") + QByteArray(ClaudeSessionReader::maxFileBytes, 'x') + "\"}");
    // Opening a FIFO for reading normally blocks until a writer comes, so reading this entry like
    // a plain file could hang the caller.
    test::makeFifo(home.file(QStringLiteral(".claude/sessions/700.json")));
    QDir().mkpath(home.file(QStringLiteral(".claude/sessions/800.json")));

    const QHash<qint32, ClaudeSession> sessions = reader.sessions();
    // QHash has no fixed key order, so the pids are sorted before they are compared.
    QList<qint32> pids = sessions.keys();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (QList<qint32> {100, 200}));
    EXPECT_EQ(sessions.value(100).sessionId, QStringLiteral("s-100"));
    // Every .json entry is remembered, usable or not, so it is not read again.
    EXPECT_EQ(reader.cache.size(), 6);
    EXPECT_FALSE(reader.cache.value(QStringLiteral("500.json")).session);
}

TEST(ClaudeSessionReader, RereadsOnlyChangedFilesAndForgetsRemovedOnes)
{
    TempHome home;
    ClaudeSessionReader reader;
    const QString a = home.file(QStringLiteral(".claude/sessions/1.json"));
    const QString b = home.file(QStringLiteral(".claude/sessions/2.json"));
    home.write(QStringLiteral(".claude/sessions/1.json"), sessionFile(1));
    home.write(QStringLiteral(".claude/sessions/2.json"), sessionFile(2));
    // Fixed times let the rewrite below restore the same stamp.
    test::setModificationTime(a, 1000);
    test::setModificationTime(b, 1000);
    ASSERT_EQ(reader.sessions().size(), 2);

    // Same size, same file, same time: taken from the cache, not read.
    QByteArray idle = sessionFile(1);
    // "busy" and "idle" have the same length, so the file size does not change.
    idle.replace("busy", "idle");
    home.write(QStringLiteral(".claude/sessions/1.json"), idle);
    test::setModificationTime(a, 1000);
    EXPECT_EQ(reader.sessions().value(1).status, ClaudeSession::Status::busy);

    // A new modification time makes it read again.
    test::setModificationTime(a, 2000);
    EXPECT_EQ(reader.sessions().value(1).status, ClaudeSession::Status::idle);

    // A file that turns bad is none until it changes again.
    home.write(QStringLiteral(".claude/sessions/2.json"), "{");
    EXPECT_FALSE(reader.sessions().contains(2));
    home.write(QStringLiteral(".claude/sessions/2.json"), sessionFile(2));
    EXPECT_TRUE(reader.sessions().contains(2));

    // Removal has to drop the cache entry too, or the cache would keep growing as sessions come
    // and go.
    QFile::remove(b);
    EXPECT_FALSE(reader.sessions().contains(2));
    EXPECT_FALSE(reader.cache.contains(QStringLiteral("2.json")));

    QDir(home.file(QStringLiteral(".claude"))).removeRecursively();
    EXPECT_TRUE(reader.sessions().isEmpty());
    EXPECT_TRUE(reader.cache.isEmpty());
}

TEST(ClaudeSessionReader, HostileSessionFilesAreSkippedInBoundedTime)
{
    TempHome home;
    home.write(QStringLiteral(".claude/sessions/100.json"), sessionFile(100));
    int pid = 200;
    // Each kind of hostile file gets a pid-like name from 200 upwards, next to the good 100.json
    // that must still be found.
    for (const test::Hostile kind : test::allHostile())
        test::makeHostile(home.file(QStringLiteral(".claude/sessions/%1.json").arg(pid++)), kind);
    ClaudeSessionReader reader;
    QHash<qint32, ClaudeSession> sessions;
    const qint64 before = test::bytesRead();
    ASSERT_TRUE(test::returnsInTime([&] { sessions = reader.sessions(); }, home.file(QStringLiteral(".claude/sessions/200.json"))));
    EXPECT_EQ(sessions.keys(), QList<qint32> {100});
    // The limit of 16 MiB covers the whole pass over the folder, not each file.
    EXPECT_LT(test::bytesRead() - before, 16 * 1024 * 1024);
}
