/*
 * Checks what TeamSync sends to the team server, when it sends it, and how it reacts to refusals.
 * A Fixture joins temporary settings, a history store and a loopback server with callbacks for
 * teams and token; each tick() passes in the day's figures and a made-up time. TeamStatsPayload
 * turns those figures into the record that is sent. Settings, history and the state file outlive a
 * TeamSync, which is how the tests play a restart. Ticks must follow in time order, since the
 * spacing between uploads is measured from earlier ones.
 */
#include "Services/Team/TeamSync.h"

#include "Model/DayAggregate.h"
#include "Model/UsageSnapshot.h"
#include "Services/Settings/AppSettings.h"
#include "Support/AccountServer.h"
#include "Support/TempHome.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace pomarel;
using test::AccountServer;

namespace {

using Reply = AccountServer::Reply;

// The id and the status are what the tests vary, because the choice of a team depends on them.
Team team(const char* id, const char* status = "active")
{
    return Team {QString::fromUtf8(id), QStringLiteral("Team"), QStringLiteral("team"), QStringLiteral("member"),
        QString::fromUtf8(status), 5, QStringLiteral("m1")};
}

QDateTime at(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second), QTimeZone::utc());
}

// The fixed parts add up to 1115 tokens over both keys, so usage(cost, 7) must be sent as 1122.
// The second key has tokens but no cost and no model, and its tokens have to count all the same.
UsageSnapshot usage(double cost, qint64 input)
{
    UsageSnapshot snapshot;
    snapshot.byKey.insert(UsageKey {QStringLiteral("/work/a"), QStringLiteral("claude"), QStringLiteral("claude-x")},
        TokenUsage {input, 10, 5, 100, cost});
    snapshot.byKey.insert(UsageKey {QStringLiteral("/work/b"), QStringLiteral("codex"), QString()},
        TokenUsage {1000, 0, 0, 0, 0});
    return snapshot;
}

// Sets the totals directly instead of going through advance(), so a test can name exact seconds.
ActivityTracker activity(const char* day, double workingSec, int agentsMax)
{
    ActivityTracker tracker;
    tracker.day = QString::fromUtf8(day);
    tracker.workingSec = workingSec;
    tracker.agentsMax = agentsMax;
    return tracker;
}

TeamStatsPayload record(const char* day, double cost, qint64 tokens, qint64 agentsMax, double waiting, double working)
{
    return TeamStatsPayload {QString::fromUtf8(day), cost, tokens, agentsMax, waiting, working};
}

// Exactly the six members, numbers compared by value whatever their JSON kind.
bool sameRecord(const std::optional<JSONValue>& sent, const TeamStatsPayload& expected)
{
    // The count of members makes an additional one fail, and a missing body or one that is not an
    // object fails as well.
    if (!sent || !sent->objectValue() || sent->objectValue()->size() != 6)
        return false;
    return TeamStatsPayload::fromJson(*sent) == expected;
}

// sync is declared last and so destroyed first. Its callbacks reach teams, token and rejected
// through this, and it is built on settings and history, so all of those have to outlive it.
struct Fixture {
    test::TempHome home;
    AccountServer server;
    QTemporaryDir dir;
    QSettings defaults {dir.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    UsageHistoryStore history {dir.filePath(QStringLiteral("history"))};
    QList<Team> teams {team("t1")};
    std::optional<QString> token = QStringLiteral("tok");
    QStringList rejected;
    std::unique_ptr<TeamSync> sync;

    // Calling this again stands for a restart: the new TeamSync gets the same settings, history
    // and state file. The old one is destroyed, so references returned earlier must not be used
    // any more.
    TeamSync& make()
    {
        // The host is copied into its callback, whereas teams and token are looked up at each
        // call. A test can therefore change those two after make().
        const QString host = server.host();
        sync = std::make_unique<TeamSync>(settings, history,
            TeamSync::Account {
                [this] { return teams; },
                [this] { return token; },
                [this](const QString& refused) { rejected.append(refused); },
            },
            TeamSync::Environment {
                [host] { return ServerHost::parse(host); },
                [] { return Calendar(QTimeZone::utc()); },
                dir.filePath(QStringLiteral("state/team-sync.json")),
            });
        return *sync;
    }

    // One tick, waited for to its end.
    void tick(const UsageSnapshot* today, double waited, const ActivityTracker& tracker, const QDateTime& now)
    {
        // tick() returns before the upload has ended. Waiting for both flags keeps the request
        // counts that follow from being read too early.
        sync->tick(today, waited, tracker, now);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !sync->isTicking() && !sync->isWorking(); }, 10000));
    }

    QList<QByteArray> paths() const
    {
        QList<QByteArray> list;
        for (const AccountServer::Request& request : server.requests())
            list.append(request.method + ' ' + request.path);
        return list;
    }
};

} // namespace

TEST(TeamStatsPayload, RoundsAsTheTeamSeesIt)
{
    // Half a second on purpose: 100.5 must come out as 101.
    const ActivityTracker today = activity("2026-03-02", 100.5, 3);
    const struct {
        double cost;
        double waited;
        ActivityTracker tracker;
        // From here on the expected values. Cost is rounded to cents and times to whole seconds,
        // with halves going up: 12.5 gives 13, 12.49 gives 12. In the last case the tracker
        // belongs to the day before, so its seconds and agents count as zero.
        double costUSD;
        double waitingSec;
        double workingSec;
        qint64 agentsMax;
    } cases[] = {
        {1.236, 12.5, today, 1.24, 13, 101, 3},
        {1.234, 12.49, today, 1.23, 12, 101, 3},
        {0.005, 0, activity("2026-03-01", 50, 9), 0.01, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const UsageSnapshot snapshot = usage(c.cost, 7);
        const TeamStatsPayload payload = TeamStatsPayload::make(QStringLiteral("2026-03-02"), &snapshot, c.waited, c.tracker);
        EXPECT_EQ(payload, (TeamStatsPayload {QStringLiteral("2026-03-02"), c.costUSD, 1122, c.agentsMax, c.waitingSec, c.workingSec}));
    }
    // Before the first usage read: no tokens, no cost; the rest still counts.
    EXPECT_EQ(TeamStatsPayload::make(QStringLiteral("2026-03-02"), nullptr, 4, today),
        (TeamStatsPayload {QStringLiteral("2026-03-02"), 0, 0, 3, 4, 101}));

    // For a finished day, cost, tokens and waiting time come from the stored aggregate, here 30.4
    // s rounded to 30. Agents and working time are taken from the last record sent.
    DayAggregate finished(QStringLiteral("2026-03-02"), usage(1.236, 7).byKey, {{QStringLiteral("a"), 30.4}}, false);
    const TeamStatsPayload last {QStringLiteral("2026-03-02"), 1, 1, 4, 1, 77};
    EXPECT_EQ(TeamStatsPayload::make(finished, last), (TeamStatsPayload {QStringLiteral("2026-03-02"), 1.24, 1122, 4, 30, 77}));
    // Without an earlier record there is no source for agents and working time, so both are zero.
    EXPECT_EQ(TeamStatsPayload::make(finished, std::nullopt), (TeamStatsPayload {QStringLiteral("2026-03-02"), 1.24, 1122, 0, 30, 0}));

    // JSON has no way to write NaN, so there is no text to send.
    EXPECT_FALSE((TeamStatsPayload {QStringLiteral("d"), std::nan(""), 0, 0, 0, 0}).compact().has_value());
}

TEST(TeamSync, SharesTodayWhenChangedAtMostEveryFifteenMinutesAndTheFinishedDayFirst)
{
    Fixture f;
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02", {Reply::json(204, "")});
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-03", {Reply::json(200, "{}")});
    f.server.script("DELETE", "/v1/teams/t1/stats", {Reply::json(204, "")});
    f.settings.setTeamSelectedID(QStringLiteral("t1"));
    TeamSync& sync = f.make();
    ASSERT_EQ(sync.selectedTeam(), team("t1"));
    // Switching on sends nothing by itself; the first request comes with the tick.
    sync.setSharing(true);

    const UsageSnapshot first = usage(1.236, 7);
    const ActivityTracker tracker = activity("2026-03-02", 100.4, 3);
    f.tick(&first, 12.5, tracker, at(2, 23, 0));
    ASSERT_EQ(f.server.requests().size(), 1);
    const AccountServer::Request put = f.server.requests()[0];
    EXPECT_EQ(put.method + ' ' + put.path, "PUT /v1/teams/t1/stats/2026-03-02");
    EXPECT_EQ(put.header("authorization"), "Bearer tok");
    EXPECT_EQ(put.header("content-type"), "application/json");
    // 1.236 becomes 1.24, 12.5 s becomes 13 and 100.4 s becomes 100.
    EXPECT_TRUE(sameRecord(put.json(), record("2026-03-02", 1.24, 1122, 3, 13, 100))) << put.body.constData();
    EXPECT_EQ(sync.lastUpload(), at(2, 23, 0));

    // Unchanged figures send nothing; changed ones wait for the spacing.
    f.tick(&first, 12.5, tracker, at(2, 23, 1));
    const UsageSnapshot second = usage(2.5, 7);
    // One second short of fifteen minutes after the first upload. The tick at 23:15 is exactly on
    // the limit and goes through.
    f.tick(&second, 12.5, tracker, at(2, 23, 14, 59));
    EXPECT_EQ(f.server.requests().size(), 1);
    f.tick(&second, 12.5, tracker, at(2, 23, 15));
    ASSERT_EQ(f.server.requests().size(), 2);
    EXPECT_TRUE(sameRecord(f.server.requests()[1].json(), record("2026-03-02", 2.5, 1122, 3, 13, 100)));

    // The day's file as the history flush wrote it; the first tick after
    // midnight sends its final record, then today's.
    DayAggregate finished(QStringLiteral("2026-03-02"), usage(3.0, 9).byKey, {{QStringLiteral("a"), 40}}, false);
    ASSERT_TRUE(f.history.write(finished));
    const UsageSnapshot morning = usage(0.5, 1);
    // One tick sends both records, so the upload of the finished day does not make today's wait
    // for the spacing.
    f.tick(&morning, 2, activity("2026-03-03", 5, 1), at(3, 0, 5));
    ASSERT_EQ(f.server.requests().size(), 4);
    EXPECT_EQ(f.paths().mid(2), (QList<QByteArray> {"PUT /v1/teams/t1/stats/2026-03-02", "PUT /v1/teams/t1/stats/2026-03-03"}));
    // Cost, 9 + 1115 tokens and 40 s of waiting come from the history file; 3 agents and 100 s of
    // working are kept from the last upload of that day.
    EXPECT_TRUE(sameRecord(f.server.requests()[2].json(), record("2026-03-02", 3.0, 1124, 3, 40, 100)));
    EXPECT_TRUE(sameRecord(f.server.requests()[3].json(), record("2026-03-03", 0.5, 1116, 1, 2, 5)));

    // Turning sharing off deletes what was shared.
    sync.setSharing(false);
    // The delete starts without a tick. Its arrival is awaited first, then its answer, because
    // only after that is the state below settled.
    ASSERT_TRUE(f.server.waitForRequests(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sync.isWorking(); }, 10000));
    EXPECT_EQ(f.paths().last(), "DELETE /v1/teams/t1/stats");
    EXPECT_EQ(sync.lastUpload(), std::nullopt);
    EXPECT_FALSE(f.settings.teamShareStats());
    // An hour later with new figures, so only the switch can be what holds the upload back.
    f.tick(&morning, 3, activity("2026-03-03", 6, 1), at(3, 1));
    EXPECT_EQ(f.server.requests().size(), 5);
}

// Sharing on with no stored team, as settings carried over from before the
// choice was stored have it: the page shows the first active team as the one
// shared with, and that is the team the figures go to, from then on even when
// the list changes.
TEST(TeamSync, SharingWithoutAStoredChoiceSendsToTheTeamThePageShows)
{
    Fixture f;
    f.teams = {team("t0", "invited"), team("t1"), team("t2")};
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02", {Reply::json(204, "")});
    // Set in the settings directly, since setSharing(true) would store a team itself and hide the
    // case tested here.
    f.settings.setTeamShareStats(true);
    TeamSync& sync = f.make();
    ASSERT_EQ(sync.selectedTeam(), team("t1"));

    const UsageSnapshot today = usage(1.0, 2);
    f.tick(&today, 1, activity("2026-03-02", 10, 1), at(2, 12, 0));
    EXPECT_EQ(f.paths(), QList<QByteArray> {"PUT /v1/teams/t1/stats/2026-03-02"});
    // The tick stored the team it sent to. That is why t1 stays selected below when t2 moves to
    // the front of the list.
    EXPECT_EQ(f.settings.teamSelectedID(), QStringLiteral("t1"));

    f.teams = {team("t2"), team("t1")};
    EXPECT_EQ(sync.selectedTeam(), team("t1"));
}

TEST(TeamSync, AFinishedDayIsKeptUntilTheServerTookItAcrossARestart)
{
    Fixture f;
    // Three answers for the same day: today's record on the 2nd, the failed try at its final
    // record, and the retry after the restart.
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02",
        {Reply::json(200, "{}"), Reply {503, "", {{"Retry-After", "1800"}}, 0, false}, Reply::json(200, "{}")});
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-03", {Reply::json(200, "{}")});
    f.make().setSharing(true);
    EXPECT_EQ(f.settings.teamSelectedID(), QStringLiteral("t1"));
    const UsageSnapshot today = usage(1, 7);
    f.tick(&today, 10, activity("2026-03-02", 60, 2), at(2, 22));
    ASSERT_TRUE(f.history.write(DayAggregate(QStringLiteral("2026-03-02"), usage(2, 7).byKey, {}, false)));

    f.tick(&today, 10, activity("2026-03-03", 0, 0), at(3, 0, 1));
    // Only the final record of the 2nd was tried. Its failure holds back today's record too, which
    // keeps the days in order.
    EXPECT_EQ(f.server.requests().size(), 2);
    EXPECT_EQ(f.sync->lastError(), QStringLiteral("Can't reach the Pomarel server. Check your connection."));
    // The server asked for half an hour: nothing before.
    f.tick(&today, 10, activity("2026-03-03", 0, 0), at(3, 0, 20));
    EXPECT_EQ(f.server.requests().size(), 2);

    // A restart: the final record of the 2nd is still due, before today's.
    f.make();
    f.tick(&today, 10, activity("2026-03-03", 0, 0), at(3, 0, 40));
    EXPECT_EQ(f.paths(), (QList<QByteArray> {"PUT /v1/teams/t1/stats/2026-03-02", "PUT /v1/teams/t1/stats/2026-03-02",
                             "PUT /v1/teams/t1/stats/2026-03-02", "PUT /v1/teams/t1/stats/2026-03-03"}));
    // The 2 agents and 60 s of working come from the upload before the restart, so they must have
    // been stored outside the old TeamSync. The day's file lists no waiting time, hence 0.
    EXPECT_TRUE(sameRecord(f.server.requests()[2].json(), record("2026-03-02", 2, 1122, 2, 0, 60)));
    EXPECT_EQ(f.sync->lastError(), std::nullopt);
}

TEST(TeamSync, RefusalsStopOrSlowTheSharingAndSayWhy)
{
    // A 404: the account left the team; sharing stops and never moves to the
    // other active team.
    {
        Fixture f;
        f.teams = {team("t1"), team("t2")};
        f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02", {Reply::json(404, R"({"error":"not_member"})")});
        f.settings.setTeamSelectedID(QStringLiteral("t1"));
        f.make().setSharing(true);
        const UsageSnapshot today = usage(1, 7);
        f.tick(&today, 1, activity("2026-03-02", 1, 1), at(2, 10));
        EXPECT_EQ(f.sync->lastError(), QStringLiteral("You're no longer a member of this team."));
        EXPECT_FALSE(f.settings.teamShareStats());
        EXPECT_EQ(f.settings.teamSelectedID(), std::nullopt);
        // An hour on, the spacing no longer matters: nothing is sent because sharing is off.
        f.tick(&today, 2, activity("2026-03-02", 1, 1), at(2, 11));
        EXPECT_EQ(f.server.requests().size(), 1);
        // Without a choice the first active team is shown; a choice the
        // account no longer lists shows none and shares with none.
        f.teams = {team("t0", "pending"), team("t2")};
        EXPECT_EQ(f.sync->selectedTeam(), team("t2"));
        f.settings.setTeamSelectedID(QStringLiteral("gone"));
        // Switched on again to show that an unknown choice alone is enough to prevent an upload.
        f.settings.setTeamShareStats(true);
        EXPECT_EQ(f.sync->selectedTeam(), std::nullopt);
        f.tick(&today, 3, activity("2026-03-02", 1, 1), at(2, 12));
        EXPECT_EQ(f.server.requests().size(), 1);
    }
    const struct {
        Reply reply;
        // The text shown to the user. A refusal names the code in the body's error member, or
        // http_ with the status when the body is not JSON, as for 409. A 502 reads like a lost
        // connection, and a 401 shows no text because it is reported through the account callback.
        std::optional<QString> message;
        bool unauthorized;
    } cases[] = {
        {Reply::json(429, R"({"error":"rate_limited"})"), QStringLiteral("Too many requests. Try again in a few minutes."), false},
        {Reply::json(403, R"({"error":"seat_limit"})"), QStringLiteral("The server refused the request (403 seat_limit)."), false},
        {Reply::json(409, "not json"), QStringLiteral("The server refused the request (409 http_409)."), false},
        {Reply::json(502, ""), QStringLiteral("Can't reach the Pomarel server. Check your connection."), false},
        {Reply::json(401, ""), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.status);
        Fixture f;
        // The failure comes first and then a success, so the second try also shows that the error
        // text is cleared.
        f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02", {c.reply, Reply::json(200, "{}")});
        f.make().setSharing(true);
        UsageSnapshot today = usage(1, 7);
        f.tick(&today, 1, activity("2026-03-02", 1, 1), at(2, 10));
        EXPECT_EQ(f.sync->lastError(), c.message);
        // The callback only records the refused token. The account here keeps it, which is why a
        // later tick can try again even after the 401.
        EXPECT_EQ(f.rejected, c.unauthorized ? QStringList {QStringLiteral("tok")} : QStringList());
        // Failures wait the spacing before the next try.
        f.tick(&today, 2, activity("2026-03-02", 1, 1), at(2, 10, 14));
        EXPECT_EQ(f.server.requests().size(), 1);
        f.tick(&today, 2, activity("2026-03-02", 1, 1), at(2, 10, 15));
        EXPECT_EQ(f.server.requests().size(), 2);
        EXPECT_EQ(f.sync->lastError(), std::nullopt);
    }
}

TEST(TeamSync, TeamIdsStayOnePathSegment)
{
    const struct {
        const char* id;
        // A slash inside an id is escaped, so the id cannot add a path segment. Dots are not
        // changed by escaping, and a segment made only of one or two dots has a special meaning in
        // a URL, so such ids send nothing.
        QByteArray path; // empty: nothing is sent
    } cases[] = {
        {"a/b", "/v1/teams/a%2Fb/stats/2026-03-02"},
        {"../me", "/v1/teams/..%2Fme/stats/2026-03-02"},
        {"..", ""},
        {".", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Fixture f;
        f.teams = {team(c.id)};
        f.settings.setTeamSelectedID(QString::fromUtf8(c.id));
        f.make().setSharing(true);
        const UsageSnapshot today = usage(1, 7);
        f.tick(&today, 1, activity("2026-03-02", 1, 1), at(2, 10));
        EXPECT_EQ(f.server.requests().size(), c.path.isEmpty() ? 0 : 1);
        if (!c.path.isEmpty()) {
            // value() gives an empty request when none arrived, so the test fails here instead of
            // reading past the end of the list.
            EXPECT_EQ(f.server.requests().value(0).path, c.path);
        }
    }
}

TEST(TeamSync, TurningSharingOffMidUploadDeletesAfterIt)
{
    Fixture f;
    f.server.script("PUT", "/v1/teams/t1/stats/2026-03-02", {Reply {200, "{}", {}, 300, false}});
    // The delete may only come once the upload's answer is in.
    std::optional<bool> uploadRunning;
    f.server.on("DELETE", "/v1/teams/t1/stats", [&](const AccountServer::Request&) {
        uploadRunning = f.sync->isTicking();
        return Reply::json(204, "");
    });
    f.make().setSharing(true);
    const UsageSnapshot today = usage(1, 7);
    // Called on sync directly, because the fixture's tick() would wait for the upload to end and
    // leave nothing to interrupt.
    f.sync->tick(&today, 1, activity("2026-03-02", 1, 1), at(2, 10));
    ASSERT_TRUE(f.server.waitForRequests(1));
    EXPECT_TRUE(f.sync->isTicking());
    f.sync->setSharing(false);
    ASSERT_TRUE(f.server.waitForRequests(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.sync->isWorking() && !f.sync->isTicking(); }, 10000));
    EXPECT_EQ(f.paths(), (QList<QByteArray> {"PUT /v1/teams/t1/stats/2026-03-02", "DELETE /v1/teams/t1/stats"}));
    EXPECT_EQ(uploadRunning, false);
    // The delete has no body and therefore names no content type, but it still has to carry the
    // token.
    EXPECT_TRUE(f.server.requests()[1].header("content-type").isEmpty());
    EXPECT_EQ(f.server.requests()[1].header("authorization"), "Bearer tok");

    // Signed out: only the switch changes.
    Fixture g;
    // Without a token no request can be made for the account, so switching off must not leave a
    // delete waiting either.
    g.token.reset();
    g.make().setSharing(true);
    g.sync->setSharing(false);
    EXPECT_FALSE(g.settings.teamShareStats());
    EXPECT_TRUE(g.server.requests().isEmpty());

    // A figure that is not a number is never sent.
    Fixture h;
    h.make().setSharing(true);
    // The NaN cost leaves the payload without a JSON text, so the tick ends without a request and
    // without an upload time.
    const UsageSnapshot broken = usage(std::nan(""), 7);
    h.tick(&broken, 1, activity("2026-03-02", 1, 1), at(2, 10));
    EXPECT_TRUE(h.server.requests().isEmpty());
    EXPECT_EQ(h.sync->lastUpload(), std::nullopt);
}
