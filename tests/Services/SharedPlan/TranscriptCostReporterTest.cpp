/*
 * Runs TranscriptCostReporter through whole cycles against a loopback AccountServer and checks its
 * parsing helpers on their own. A Fixture lays out the account, configuration and anchor files,
 * usageLine() builds transcript lines, and cycle() drives the reporter's task to its end. The
 * tests then compare the outcome, the requests the server took and the files left in the reporter
 * folder. Cycles within a test build on each other: totals already sent and the queued answers
 * carry over, so the steps cannot be reordered.
 */
#include "Services/SharedPlan/TranscriptCostReporter.h"

#include "Services/Account/AccountTransport.h"
#include "Support/AccountServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace pomarel;
using test::AccountServer;
using Outcome = TranscriptCostReporter::Outcome;

namespace {

// Creates the parent folders first, because QFile does not. The mode is combined with WriteOnly:
// the default replaces the file, Append adds to it and creates it when missing. A short write
// counts as a failure.
bool write(const QString& file, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    return out.open(QIODevice::WriteOnly | mode) && out.write(bytes) == bytes.size();
}

// Masks off the file type so the result compares directly with an octal literal such as 0600. A
// file that is missing gives -1, which equals no permission set.
int mode(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// One assistant line of a Claude Code transcript; claude-sonnet-4 costs $3
// per million input tokens.
QByteArray usageLine(const char* session, const char* message, const char* stamp, int inputTokens)
{
    // The message argument fills both the request id and the message id, so two calls with the
    // same message stand for the same answer logged twice. Output tokens are zero, which leaves
    // the cost to the input alone: 1000 tokens make $0.003. The trailing newline ends the JSONL
    // record.
    return QStringLiteral(R"({"type":"assistant","sessionId":"%1","timestamp":"%2","requestId":"req_%3","message":{"id":"msg_%3","model":"claude-sonnet-4-5","usage":{"input_tokens":%4,"output_tokens":0}}})")
               .arg(QLatin1String(session), QLatin1String(stamp), QLatin1String(message), QString::number(inputTokens))
               .toUtf8()
        + '\n';
}

// A home with a Claude folder whose reporter was set up for the signed-in
// Claude account, reporting to a loopback server.
struct Fixture {
    // Members are initialised in the order written: claude needs home, folder and projects need
    // claude, and reporter needs claude, home and transport. Keep that order when adding a member.
    AccountServer server;
    AccountTransport transport;
    QTemporaryDir home;
    QString claude = home.path() + QStringLiteral("/.claude");
    QString folder = claude + QStringLiteral("/pomarel-reporter");
    QString projects = claude + QStringLiteral("/projects/-work-app");
    QByteArray token;
    TranscriptCostReporter reporter {claude, home.path() + QStringLiteral("/.claude.json"), transport};

    Fixture()
    {
        // The reporter is already constructed when this body writes its files, so it has to read
        // them during a cycle, not in its constructor.
        server.serveQuota("owner");
        token = server.addQuotaPerson(QStringLiteral("Ada"), true);
        write(home.path() + QStringLiteral("/.claude.json"), R"({"oauthAccount":{"accountUuid":"uuid-1"}})");
        write(folder + QStringLiteral("/account"), "uuid-1\n");
        write(folder + QStringLiteral("/curl.cfg"), "url = \"http://" + server.host().toUtf8()
                + "/v1/quota/report\"\nheader = \"Authorization: Bearer " + token + "\"\n");
        write(folder + QStringLiteral("/transcript-since"), "2026-01-01T00:00:00Z\n");
    }

    void append(const char* session, const QByteArray& lines)
    {
        // The session names the file only. The lines passed in may carry another session id, which
        // the test with the copied line relies on.
        write(projects + u'/' + QLatin1String(session) + QStringLiteral(".jsonl"), lines, QIODevice::Append);
    }

    Outcome cycle()
    {
        // The task finishes through the event loop, so the wait has to keep that loop running. A
        // task that times out fails the expectation and yields an empty Outcome, so that result()
        // is not asked of an unfinished task.
        const Task<Outcome> task = reporter.cycle(QDateTime::currentDateTimeUtc());
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 30000));
        return task.isDone() ? task.result() : Outcome {};
    }

    // The reports the server took, as (session hash, cost).
    QList<QPair<QByteArray, double>> reports() const
    {
        QList<QPair<QByteArray, double>> list;
        for (const AccountServer::QuotaReport& report : server.quotaReports())
            list.append({report.session, report.cost});
        return list;
    }
};

// Reports carry the hash of a session id instead of the id itself, so expected values go through
// the same function.
QByteArray key(const char* session)
{
    return TranscriptCostReporter::hash(QString::fromLatin1(session));
}

} // namespace

TEST(TranscriptCostReporter, ReadsItsConfigurationStrictly)
{
    using Config = TranscriptCostReporter::Config;
    // The token holds a letter of each case, a digit, an underscore and a hyphen, and all of them
    // must be accepted.
    const Config local {QUrl(QStringLiteral("http://localhost:8080/v1/quota/report")), QStringLiteral("ab_C-9")};
    const struct {
        QByteArray text;
        // No value means the text is refused as a whole; a good url with a bad header does not
        // give half a Config.
        std::optional<Config> expected;
    } cases[] = {
        {"  url = \"http://localhost:8080/v1/quota/report\"\t\r\nheader = \"Authorization: Bearer ab_C-9\"\n", local},
        {"url = \"https://x.example/v1/quota/report\"\nheader = \"Authorization: Bearer t\"",
            Config {QUrl(QStringLiteral("https://x.example/v1/quota/report")), QStringLiteral("t")}},
        {"url = \"http://example.net/v1/quota/report\"\nheader = \"Authorization: Bearer t\"", {}},
        {"url = \"https://x.example/v1/quota/report?a=1\"\nheader = \"Authorization: Bearer t\"", {}},
        {"url = \"https://x.example/v1/quota/report/\"\nheader = \"Authorization: Bearer t\"", {}},
        {"url = \"https://u:p@x.example/v1/quota/report\"\nheader = \"Authorization: Bearer t\"", {}},
        {"url = \"https://x.example/v1/quota/report\"\nheader = \"Authorization: Bearer t.x\"", {}},
        {"url = \"https://x.example/v1/quota/report\"\nheader = \"Authorization: Bearer t x\"", {}},
        {"url = \"https://x.example/v1/quota/report\"\nheader = \"Authorization: Bearer \xc3\xa9\"", {}},
        {"url = \"https://x.example/v1/quota/report\"\nheader = \"Authorization: Basic t\"", {}},
        {"url = \"http://localhost:8080/v1/quota/report\"\nurl = \"ht tp://\"\nheader = \"Authorization: Bearer t\"", {}},
    };
    // The accepted texts show what is tolerated: blanks around a line, a carriage return, and no
    // newline at the end. The rest each break one rule, such as a query, a trailing slash, a user
    // name in the address or a token with a dot. In the last one a second, malformed url line
    // spoils a file whose first url is good.
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptCostReporter::config(c.text), c.expected) << c.text.constData();

    // Plain http goes to this computer only, by the one rule the installer
    // and every client of the server follow.
    const struct {
        const char* url;
        // The whole 127.x.x.x range counts as this computer, on any port, but only as a numeric
        // address: a host name that merely starts with 127 or localhost does not. Over https any
        // host passes.
        bool taken;
    } hosts[] = {
        {"http://localhost/v1/quota/report", true},
        {"http://127.0.0.1:9/v1/quota/report", true},
        {"http://127.8.9.10:8080/v1/quota/report", true},
        {"http://[::1]:8080/v1/quota/report", true},
        {"http://[::1]/v1/quota/report", true},
        {"http://LOCALHOST/v1/quota/report", true},
        {"http://localhost.example.net/v1/quota/report", false},
        {"http://127.example.net/v1/quota/report", false},
        {"http://128.0.0.1/v1/quota/report", false},
        {"http://[::2]/v1/quota/report", false},
        {"http://0.0.0.0/v1/quota/report", false},
        {"https://[2001:db8::1]/v1/quota/report", true},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(TranscriptCostReporter::isReportURL(QUrl(QString::fromLatin1(c.url))), c.taken) << c.url;

    QProcessEnvironment environment;
    EXPECT_EQ(TranscriptCostReporter::accountFile(QStringLiteral("/h"), environment), QStringLiteral("/h/.claude.json"));
    // A variable that is set but empty counts as unset, so the home folder is still used. With a
    // real value the file moves into that folder, and a trailing slash must not be doubled.
    environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), QString());
    EXPECT_EQ(TranscriptCostReporter::accountFile(QStringLiteral("/h"), environment), QStringLiteral("/h/.claude.json"));
    environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("/c/"));
    EXPECT_EQ(TranscriptCostReporter::accountFile(QStringLiteral("/h"), environment), QStringLiteral("/c/.claude.json"));

    EXPECT_EQ(TranscriptCostReporter::hash(QStringLiteral("abc")),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Costs are kept to six decimals and never fall below zero. Four ten-millionths vanish, while
    // 1.0000005 goes up to 1.000001.
    EXPECT_EQ(TranscriptCostReporter::rounded(0.0000004), 0.0);
    EXPECT_EQ(TranscriptCostReporter::rounded(-1), 0.0);
    EXPECT_EQ(TranscriptCostReporter::rounded(1.0000005), 1.000001);
}

TEST(TranscriptCostReporter, PostsEachSessionsTotalInSessionOrderAndNeverLower)
{
    Fixture f;
    // The first line would add $3 but is a millisecond too early. The second is stamped exactly at
    // the anchor and counts, so s-b comes to 0.003 + 0.006 = 0.009.
    f.append("s-b", usageLine("s-b", "1", "2025-12-31T23:59:59.999Z", 1000000) // before the anchor
            + usageLine("s-b", "2", "2026-01-01T00:00:00.000Z", 1000)
            + usageLine("s-b", "3", "2026-01-02T00:00:00.000Z", 2000));
    // The copy has the ids of a message already counted for s-b. Its million tokens must reach
    // neither session, or one of the totals below would be about $3 higher.
    f.append("s-b", usageLine("s-a", "2", "2026-01-02T00:00:00.000Z", 1000000)); // s-b's line, again for s-a
    f.append("s-a", usageLine("s-a", "4", "2026-01-02T00:00:00.000Z", 100));
    // The first number counts the sessions whose report was taken, the second those still waiting
    // to be sent.
    EXPECT_EQ(f.cycle(), Outcome::reported(2, 0));
    const QList<QPair<QByteArray, double>> first {{key("s-a"), 0.0003}, {key("s-b"), 0.009}};
    EXPECT_EQ(f.reports(), first);
    // The first request belongs to s-a, although s-b's file was written earlier, because reports
    // go out in session order.
    const AccountServer::Request request = f.server.requests("POST", "/v1/quota/report").first();
    EXPECT_EQ(request.header("authorization"), "Bearer " + f.token);
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.json(),
        JSONValue(JSONValue::Object {{QStringLiteral("session"), QString::fromLatin1(key("s-a"))}, {QStringLiteral("cost"), 0.0003}}));
    // A missing file also has size 0, so this check needs the next one, which fails unless the
    // file exists.
    EXPECT_EQ(QFileInfo(f.folder + QStringLiteral("/transcript-costs")).size(), 0);
    EXPECT_EQ(mode(f.folder + QStringLiteral("/transcript-costs")), 0600);

    // Nothing new: nothing sent.
    EXPECT_EQ(f.cycle(), Outcome::reported(0, 0));
    // The same line again with a higher figure counts the difference once;
    // with a lower one the total would shrink, and is not sent.
    f.append("s-b", usageLine("s-b", "3", "2026-01-02T00:00:00.000Z", 3000));
    // Message 3 rises from 2000 to 3000 tokens, which adds 0.003 to 0.009. Counting the whole line
    // again would give 0.018.
    EXPECT_EQ(f.cycle(), Outcome::reported(1, 0));
    EXPECT_EQ(f.reports().last(), qMakePair(key("s-b"), 0.012));
    f.append("s-b", usageLine("s-b", "3", "2026-01-02T00:00:00.000Z", 1));
    EXPECT_EQ(f.cycle(), Outcome::reported(0, 0));
    EXPECT_EQ(f.reports().size(), 3);

    // A reporter of another Claude account, or one whose token was refused, reads nothing.
    write(f.folder + QStringLiteral("/account"), "UUID-1\n");
    // Only the case of the letters differs from the signed-in account, and that is enough to make
    // it another account.
    EXPECT_EQ(f.cycle(), Outcome::skipped());
}

TEST(TranscriptCostReporter, ActsOnEachAnswer)
{
    Fixture f;
    // Each list is consumed from the front over several cycles, one status for each request about
    // that session.
    QHash<QByteArray, QList<int>> answers {
        {key("s-a"), {429, 404}}, {key("s-b"), {200, 503, 200}}, {key("s-c"), {200, 200, 401}}};
    f.server.on("POST", "/v1/quota/report", [&](const AccountServer::Request& request) {
        const QByteArray session = request.json()->stringMember(u"session").value_or(QString()).toLatin1();
        QList<int>& statuses = answers[session];
        // The last status stays in the list and repeats, so s-a keeps getting 404. A session that
        // is not listed gets 500.
        const int status = statuses.size() > 1 ? statuses.takeFirst() : statuses.value(0, 500);
        return AccountServer::Reply::json(status, "{}");
    });
    const auto requests = [&] { return f.server.requests("POST", "/v1/quota/report").size(); };
    for (const char* session : {"s-a", "s-b", "s-c"})
        f.append(session, usageLine(session, session, "2026-01-02T00:00:00.000Z", 1000));

    EXPECT_EQ(f.cycle(), Outcome::reported(0, 3)) << "429 on the first stops the cycle";
    EXPECT_EQ(requests(), 1);
    // The 404 settles s-a's current figure: it counts neither as reported nor as waiting. The
    // cycle goes on to s-b and s-c, which makes three more requests.
    EXPECT_EQ(f.cycle(), Outcome::reported(2, 0)) << "404 drops s-a";
    EXPECT_EQ(requests(), 4);
    // The same messages with doubled tokens raise all three totals, so each session has something
    // to send again, s-a included.
    for (const char* session : {"s-a", "s-b", "s-c"})
        f.append(session, usageLine(session, session, "2026-01-02T00:00:00.000Z", 2000));
    // Unlike 429, a 503 does not end the cycle: s-c is still sent after s-b failed.
    EXPECT_EQ(f.cycle(), Outcome::reported(1, 1)) << "503 keeps s-b for the next cycle";
    EXPECT_EQ(requests(), 7);

    const QString revoked = f.folder + QStringLiteral("/revoked");
    const QString marker = f.folder + QStringLiteral("/transcript-costs");
    // Taken before the refused cycle, to show that such a cycle leaves the marker's time alone
    // even though one report in it succeeded.
    const QDateTime touched = QFileInfo(marker).lastModified();
    f.append("s-c", usageLine("s-c", "s-c", "2026-01-02T00:00:00.000Z", 3000));
    EXPECT_EQ(f.cycle(), Outcome::revoked()) << "s-b goes through, s-c's token is refused";
    EXPECT_EQ(requests(), 9);
    EXPECT_EQ(mode(revoked), 0600);
    EXPECT_EQ(QFileInfo(marker).lastModified(), touched);
    // The refusal is remembered in the revoked file, so later cycles end before any request, even
    // with s-c's figure unsent.
    EXPECT_EQ(f.cycle(), Outcome::skipped());
    EXPECT_EQ(requests(), 9);
}

TEST(TranscriptCostReporter, AnAnchorThatCannotBeWrittenHoldsForTheProcess)
{
    Fixture f;
    // Something that is no file stands where the anchor goes.
    const QString anchor = f.folder + QStringLiteral("/transcript-since");
    // The fixture put a regular file here, and mkpath cannot make a folder where a file stands.
    QFile::remove(anchor);
    ASSERT_TRUE(QDir().mkpath(anchor));
    f.append("s-a", usageLine("s-a", "1", "2026-01-02T00:00:00.000Z", 1000)); // before the anchor
    EXPECT_EQ(f.cycle(), Outcome::reported(0, 0));

    // Lines written after the first cycle, read by later ones: counting from
    // each cycle's own time would lose the earlier ones, and the total with them.
    for (const char* message : {"2", "3"}) {
        const QByteArray stamp = UsageTracker::stamp(QDateTime::currentDateTimeUtc());
        f.append("s-a", usageLine("s-a", message, stamp.constData(), 1000));
        // Lets the clock move past the line's stamp, so that the next cycle starts strictly later.
        // Without the wait, a reporter that took a new anchor in each cycle could still pass.
        ASSERT_TRUE(QTest::qWaitFor([&] { return UsageTracker::stamp(QDateTime::currentDateTimeUtc()) > stamp; }, 1000));
        EXPECT_EQ(f.cycle(), Outcome::reported(1, 0));
    }
    // Two lines of 0.003 each. The line from before the first cycle stays out.
    EXPECT_EQ(f.reports().last(), qMakePair(key("s-a"), 0.006));
}
