/*
 * Drives SharedPlanStore against a loopback account server, a temporary home and a clock set by
 * hand, so that its schedule, its handling of answers and the reporter's install can be checked
 * without a real account. Fixture hands the store lambdas that read the fixture's fields at each
 * call, so a test changes a field and the next call of the store sees it. Actions come back as
 * tasks, and finished() turns the event loop until one is done. To look at the store in
 * mid-action, a test pauses a route on the server before it starts the action and resumes it
 * afterwards.
 */
#include "Services/SharedPlan/SharedPlanStore.h"

#include "Services/Account/AccountTransport.h"
#include "Shared/JSONSettingsFile.h"
#include "Support/AccountServer.h"
#include "Support/TmuxServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;
using test::AccountServer;
using State = StatusLineInstaller::State;

namespace {

// Folder of the real scripts, given by the build. It is both the store's default bundle and the
// copy that others are compared with.
const QString shipped = QStringLiteral(POMAREL_STATUSLINE_DIR);
// Ages are counted from this instant and not from the real time, so a schedule of minutes is
// tested without waiting.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Makes the parent folders first, since QFile::open does not. The file is closed when `out` goes
// out of scope, so a reader that opens it after the call finds the content.
bool write(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

// A missing or unreadable file gives the same empty bytes as an empty one; a test that must tell
// them apart asks QFileInfo::exists.
QByteArray read(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Turns the event loop for up to 30 s, because a blocking wait would also stop the loopback server
// that has to answer. A time-out gives false, so callers assert on it before they read a result.
template <typename T> bool finished(const Task<T>& task)
{
    return QTest::qWaitFor([&] { return task.isDone(); }, 30000);
}

// The signed-in owner, a loopback server with a plan of its own, a temporary
// home with a Claude folder, and a clock the test sets.
struct Fixture {
    // The order of the members matters. `claude` is derived from `home` and `host` from `server`,
    // so those come first; `store` is last and so is destroyed first, while the fields its lambdas
    // read through `this` still exist.
    AccountServer server;
    AccountTransport transport;
    QTemporaryDir home;
    QString claude = home.path() + QStringLiteral("/.claude");
    QDateTime clock = t0;
    // Overrides `token` and `user`: while this is false the store gets no value for either,
    // whatever they hold.
    bool signedIn = true;
    std::optional<QString> user = QStringLiteral("u-1");
    QString token = QStringLiteral("owner-tok");
    // Counts the calls of refreshAccount, which is how a test sees that the store had the account
    // looked at again.
    int accountChecks = 0;
    // No value means that there are no scripts at all; a path to a folder that does not exist is a
    // separate case with a test of its own.
    std::optional<QString> bundle = shipped;
    QString host = server.host();
    std::unique_ptr<SharedPlanStore> store;

    // Points HOME into the temporary folder before the store is built, so that the scripts it runs
    // work there and not in the developer's own home. A CLAUDE_CONFIG_DIR from the developer's
    // shell would lead away from it and is removed. Both changes hold for the whole process.
    Fixture()
    {
        // The same token that `token` starts with; a test that changes `token` gets a 401.
        server.serveQuota("owner-tok");
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("CLAUDE_CONFIG_DIR");
        // The installer wants a signed-in Claude account. Without this file it stops with the
        // message that AFailedInstallRevokesThePersonMadeForIt checks.
        write(home.path() + QStringLiteral("/.claude.json"), R"({"oauthAccount":{"accountUuid":"uuid-1"}})");
        QDir().mkpath(claude);
        SharedPlanStore::Account account;
        account.token = [this]() -> std::optional<QString> {
            return signedIn ? std::optional(token) : std::nullopt;
        };
        account.userID = [this] { return signedIn ? user : std::nullopt; };
        account.isSignedIn = [this] { return signedIn; };
        account.selfName = [] { return QStringLiteral("Ada"); };
        // Calls `done` before it returns, so the store continues within the same call and no test
        // has to wait for the account check.
        account.refreshAccount = [this](std::function<void()> done) {
            ++accountChecks;
            done();
        };
        // Each value is looked up when the store asks, so a changed bundle or clock takes effect
        // without building a new store.
        SharedPlanStore::Environment environment {[this] { return ServerHost::parse(host); },
            [this] { return claude; }, [this] { return bundle; }, [this] { return clock; }};
        store = std::make_unique<SharedPlanStore>(std::move(account), transport, std::move(environment));
    }

    // A paused request counts as soon as it arrives, which lets a test wait for it while its
    // answer is held back.
    qsizetype fetches() const { return server.requests("GET", "/v1/quota").size(); }

    // Ticks at `seconds` after t0 and says whether that started a fetch
    // (waiting for it to end).
    bool tick(qint64 seconds)
    {
        // The store can also read the time through its environment, so the clock is set to the
        // same instant that tick() is given.
        clock = t0.addSecs(seconds);
        const std::optional<Task<void>> fetch = store->tick(clock);
        if (fetch) {
            EXPECT_TRUE(finished(*fetch));
        }
        return fetch.has_value();
    }
};

} // namespace

// Walks one store along a time line by ticks alone. Ticks 2 s apart read as the panel being shown,
// and then a fetch is due after 300 s; a gap of 45 s reads as the panel having been hidden, and
// then a fetch 145 s old is renewed at once.
TEST(SharedPlanStore, TicksFetchWhenTheOverviewIsDue)
{
    Fixture f;
    // Signed in, but the user is not known yet: there is no one to fetch for.
    f.user.reset();
    EXPECT_FALSE(f.tick(0)) << "no user";
    f.user = QStringLiteral("u-1");
    // The tick without a user counted: this one follows it within 30 s.
    EXPECT_TRUE(f.tick(2)) << "the first fetch for this user";
    ASSERT_TRUE(f.store->overview());
    EXPECT_EQ(f.fetches(), 1);

    // At the last of these ticks the fetch made at 2 is 100 s old, still short of 300.
    for (qint64 at = 4; at <= 102; at += 2)
        EXPECT_FALSE(f.tick(at)) << "panel shown, last fetch " << at - 2 << " s old";
    // The tick before was at 102, so the gap is 147 - 102 = 45 s, and the fetch at 2 is 145 s old.
    EXPECT_TRUE(f.tick(147)) << "panel hidden for 45 s, last fetch 145 s old";
    EXPECT_FALSE(f.tick(149));
    // The gap of 197 - 149 = 48 s is long enough, but the fetch at 147 is too recent to be
    // renewed. Both conditions have to hold.
    EXPECT_FALSE(f.tick(197)) << "panel hidden for 48 s, last fetch 50 s old";
    // The ticks are 2 s apart again; at the last one, 445, the fetch is 298 s old.
    for (qint64 at = 199; at < 447; at += 2)
        EXPECT_FALSE(f.tick(at)) << at;
    EXPECT_TRUE(f.tick(447)) << "300 s since the last fetch";
    // The last fetch, at 447, is now 347 s in the future. Were its age merely compared with a
    // limit, nothing would be fetched until the clock had caught up.
    EXPECT_TRUE(f.tick(100)) << "clock set back: the last fetch lies ahead";
    // The fetches at 2, 147, 447 and 100.
    EXPECT_EQ(f.fetches(), 4);

    // Another user: their first fetch.
    f.user = QStringLiteral("u-2");
    // Only 2 s after the fetch before, which was for u-1 and so does not hold this one back.
    EXPECT_TRUE(f.tick(102));
    EXPECT_TRUE(f.store->overview());
    // No tick follows, so the overview is matched with the current user at the moment it is read.
    f.user = QStringLiteral("u-1");
    EXPECT_FALSE(f.store->overview()) << "fetched for another user";
}

// refresh() is the page's way to fetch and tick() the schedule's. They share the time of the last
// fetch, and they share the rule that one pass runs at a time.
TEST(SharedPlanStore, AFetchByThePageMovesTheScheduleAndRequestsDuringAPassGiveOneMore)
{
    Fixture f;
    // Sets the time that the refresh below is recorded with: 61 s before the first tick.
    f.clock = t0.addSecs(-61);
    EXPECT_TRUE(finished(f.store->refresh()));
    EXPECT_EQ(f.accountChecks, 1);
    EXPECT_EQ(f.fetches(), 1);
    // With no tick before it, this one counts as the panel being opened, and 61 s is old enough to
    // fetch again, where the 50 s in the test above were not.
    EXPECT_TRUE(f.tick(0)) << "first tick, fetched 61 s ago by the page";

    f.server.pause("GET", "/v1/quota");
    // Called on the store directly, since f.tick would wait for a fetch whose answer is held back.
    // At 400 the last fetch, made at 0, is past the 300 s.
    const std::optional<Task<void>> running = f.store->tick(t0.addSecs(400));
    ASSERT_TRUE(running);
    // The page's refresh, the tick at 0 and this one. Waiting for the third to arrive makes sure
    // that the pass is under way before more are asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.fetches() == 3; }, 10000));
    EXPECT_TRUE(f.store->isFetching());
    // 900 would be due by time alone; the running pass is what holds it back.
    EXPECT_FALSE(f.tick(900)) << "a pass is running";
    // These come too late for the running pass, whose answer may be older than the request, so
    // they wait for a pass after it and share that one.
    QList<Task<void>> asked;
    for (int i = 0; i < 3; ++i)
        asked.append(f.store->refresh());
    f.server.resume();
    for (const Task<void>& task : asked)
        EXPECT_TRUE(finished(task));
    EXPECT_TRUE(running->isDone());
    EXPECT_FALSE(f.store->isFetching());
    // Two fetches before the pause, the paused one, and a single one for all three requests.
    EXPECT_EQ(f.fetches(), 4) << "three requests, one more pass";
}

// Follows a fetch to three bad ends: the account is gone when the answer comes, the server rejects
// the token, and the server cannot be reached. Only the last is shown as a problem.
TEST(SharedPlanStore, AnswersForAnAccountThatWentAreDroppedAndA401ForgetsTheOverview)
{
    Fixture f;
    int changes = 0;
    QObject::connect(f.store.get(), &SharedPlanStore::overviewChanged, [&] { ++changes; });
    f.server.pause("GET", "/v1/quota");
    const std::optional<Task<void>> fetch = f.store->tick(t0);
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.fetches() == 1; }, 10000));
    // Signs out while the request is held, so the answer arrives for an account that is no longer
    // there.
    f.signedIn = false;
    f.server.resume();
    EXPECT_TRUE(finished(*fetch));
    // Not even a change to an empty overview is announced.
    EXPECT_EQ(changes, 0);

    f.signedIn = true;
    EXPECT_TRUE(finished(f.store->refresh()));
    ASSERT_TRUE(f.store->overview());
    // Taken after the successful refresh, so the difference below belongs to the rejected one
    // alone.
    const int checks = f.accountChecks;
    f.token = QStringLiteral("rejected");
    EXPECT_TRUE(finished(f.store->refresh()));
    EXPECT_FALSE(f.store->overview());
    // A rejected token is a matter for the account check, so the page gets no error text for it.
    EXPECT_FALSE(f.store->problem());
    EXPECT_EQ(f.accountChecks, checks + 2) << "the page's own check, then the one after the 401";

    // With the good token back, the closed server is the one thing left that can fail.
    f.token = QStringLiteral("owner-tok");
    f.server.close();
    EXPECT_TRUE(finished(f.store->refresh()));
    EXPECT_EQ(f.store->problem(), SharedPlanStore::Problem::unreachable());
}

// Every add and revoke keeps the store busy until the list fetched after it is in. Adds exclude
// each other, while revokes may overlap.
TEST(SharedPlanStore, AddsAndRevokesPeopleCountingEachActionAsWork)
{
    Fixture f;
    const Task<std::optional<SharedPlanStore::CreatedPerson>> added = f.store->addPerson(QStringLiteral("  Bo  "));
    // Busy as soon as the call returns, before the event loop has turned, so a second click cannot
    // slip in between.
    EXPECT_TRUE(f.store->isWorking());
    // Its result is read without waiting: a refused add gives back a task that is already done and
    // holds no person.
    EXPECT_FALSE(f.store->addPerson(QStringLiteral("Cy")).result().has_value()) << "one add at a time";
    ASSERT_TRUE(finished(added));
    ASSERT_TRUE(added.result());
    EXPECT_EQ(added.result()->name, QStringLiteral("Bo"));
    EXPECT_FALSE(added.result()->token.isEmpty());
    EXPECT_FALSE(f.store->isWorking());
    ASSERT_EQ(f.store->people().size(), 1) << "fetched after the add";

    // Empty, blank, with a control character inside, and one character over the limit of 40. They
    // are refused on the spot, as the unawaited results show.
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("a\tb"), QString(41, u'x')})
        EXPECT_FALSE(f.store->addPerson(bad).result().has_value());
    // Nineteen more people besides Bo fill the 20 places. They are added on the server directly,
    // so the store has not listed them yet.
    for (int i = 1; i < 20; ++i)
        f.server.addQuotaPerson(QStringLiteral("P%1").arg(i), false);
    EXPECT_TRUE(finished(f.store->addPerson(QStringLiteral("Twenty-first"))));
    EXPECT_EQ(f.store->problem(),
        SharedPlanStore::Problem::text(QStringLiteral("A plan can be shared with up to 20 people. Revoke someone first.")));

    // Two revokes at once: the store stays busy until both are over.
    EXPECT_TRUE(finished(f.store->refresh()));
    // A copy, because the store's own list shrinks with the revokes while people[0] and people[1]
    // are still needed.
    const QList<QuotaPerson> people = f.store->people();
    ASSERT_EQ(people.size(), 20);
    // Holds back the first revoke alone, since the path names that person, so that the second one
    // overtakes it.
    f.server.pause("DELETE", "/v1/quota/people/" + people[0].id.toLatin1());
    const Task<void> first = f.store->revoke(people[0], false);
    const Task<void> second = f.store->revoke(people[1], true);
    ASSERT_TRUE(finished(second));
    // The second revoke is over and the first is not. A plain flag cleared by whichever ends first
    // would fail here.
    EXPECT_TRUE(f.store->isWorking());
    f.server.resume();
    ASSERT_TRUE(finished(first));
    EXPECT_FALSE(f.store->isWorking());
    EXPECT_FALSE(f.store->problem());
    EXPECT_EQ(f.store->people().size(), 18);

    // A person the server no longer knows counts as revoked.
    QuotaPerson gone = people[0];
    gone.id = QStringLiteral("ffff");
    EXPECT_TRUE(finished(f.store->revoke(gone, false)));
    EXPECT_FALSE(f.store->problem());
}

// Calls the static text functions without a store. Ages and the current time are passed in, so no
// clock is involved.
TEST(SharedPlanStore, Texts)
{
    EXPECT_EQ(SharedPlanStore::validName(QStringLiteral(" Ada \n")), QStringLiteral("Ada"));
    // The emoji takes two UTF-16 units, so the string has a size() of 41 but 40 characters: the
    // limit counts code points.
    EXPECT_EQ(SharedPlanStore::validName(QString(39, u'x') + QStringLiteral("\U0001F600")), QString(39, u'x') + QStringLiteral("\U0001F600"))
        << "an emoji is one character";
    EXPECT_FALSE(SharedPlanStore::validName(QString(41, u'x')));
    // A control character inside a name is refused, while the newline at the end of the first
    // example is trimmed off before that check.
    EXPECT_FALSE(SharedPlanStore::validName(QStringLiteral("a\u0007b")));
    EXPECT_EQ(SharedPlanStore::selfPersonName(QString()), QStringLiteral("This computer"));
    // Cut to 40 where validName would refuse, because this name comes from the account and nobody
    // is there to correct it.
    EXPECT_EQ(SharedPlanStore::selfPersonName(QString(50, u'y')), QString(40, u'y'));
    // Cutting these 41 characters to 40 leaves a space at the end, which is trimmed as well: 39
    // remain.
    EXPECT_EQ(SharedPlanStore::selfPersonName(QString(39, u'y') + QStringLiteral(" z")), QString(39, u'y'));

    EXPECT_EQ(SharedPlanStore::message(403, QStringLiteral("nope")), QStringLiteral("The server refused the request (403 nope)."));
    EXPECT_EQ(SharedPlanStore::message(409, QStringLiteral("too_many_people")),
        QStringLiteral("A plan can be shared with up to 20 people. Revoke someone first."));
    using Failure = StatusLineInstaller::Failure;
    // The exit status is shown only when the script left no message of its own.
    EXPECT_EQ(SharedPlanStore::message(Failure {Failure::Kind::Failed, 4, {}}), QStringLiteral("The installer stopped (exit status 4)."));
    EXPECT_EQ(SharedPlanStore::message(Failure {Failure::Kind::Failed, 1, QStringLiteral("no disk")}),
        QStringLiteral("The installer stopped: no disk"));

    EXPECT_EQ(SharedPlanStore::ago(59), QStringLiteral("just now"));
    // A negative age arises when the report's time lies ahead of this computer's clock.
    EXPECT_EQ(SharedPlanStore::ago(-5), QStringLiteral("just now"));
    EXPECT_EQ(SharedPlanStore::ago(60), QStringLiteral("1m ago"));
    EXPECT_EQ(SharedPlanStore::duration(3 * 3600 + 600), QStringLiteral("3h"));
    // Converting NaN or 1e300 to an integer is undefined in C++, so the function has to deal with
    // both before it converts.
    EXPECT_EQ(SharedPlanStore::duration(std::nan("")), QStringLiteral("1m"));
    EXPECT_FALSE(SharedPlanStore::duration(1e300).isEmpty());
    EXPECT_EQ(SharedPlanStore::lastReportText(std::nullopt, t0), QStringLiteral("No report yet"));
    EXPECT_EQ(SharedPlanStore::lastReportText(t0.addSecs(-7200), t0), QStringLiteral("Last report 2h ago"));

    // The state decides first: a recent report does not turn NotInstalled into anything but Off.
    // For an installed or outdated reporter the age decides. 86399 s still counts as reporting and
    // rounds to 24h, while one second more reads as no report for 1d.
    const struct {
        State state;
        std::optional<qint64> age;
        QString text;
    } statuses[] = {
        {State::OtherAccount, {}, QStringLiteral("Set up by another Pomarel account")},
        {State::NotInstalled, 10, QStringLiteral("Off")},
        {State::Unreadable, {}, QStringLiteral("settings.json can't be read")},
        {State::Installed, {}, QStringLiteral("Installed \u00b7 no report yet")},
        {State::Outdated, 86399, QStringLiteral("Reporting \u00b7 last report 24h ago")},
        {State::Installed, 30, QStringLiteral("Reporting \u00b7 last report just now")},
        {State::Installed, 86400, QStringLiteral("Installed \u00b7 no report for 1d")},
    };
    for (const auto& c : statuses) {
        // Turns the age into a time of report before t0; no age stands for a reporter that has not
        // reported yet.
        const std::optional<QDateTime> last = c.age ? std::optional(t0.addSecs(-*c.age)) : std::nullopt;
        EXPECT_EQ(SharedPlanStore::thisComputerStatus(c.state, last, t0), c.text);
    }
}

// The commands are joined by &&, so the downloaded script starts only after sha256sum has accepted
// it. The two spaces between sum and file name are part of the format that sha256sum -c reads.
TEST(SharedPlanStore, InstructionsCheckTheDownloadBeforeRunningIt)
{
    const QString text = SharedPlanStore::instructions(QStringLiteral("rt_1-x"), QStringLiteral("https://example.net"), QStringLiteral("ab12"));
    EXPECT_EQ(text,
        QStringLiteral("Token (paste it when the installer asks):\nrt_1-x\n\nInstall on a computer, in a terminal:\n"
                       "curl -fsSL -o pomarel-install.sh https://example.net/statusline/install.sh"
                       " && echo 'ab12  pomarel-install.sh' | sha256sum -c - && sh pomarel-install.sh --url https://example.net\n\n"
                       "To remove it later:\nsh ~/.claude/pomarel-reporter/install.sh --uninstall"));
    // Unquoted, the shell would run the $(x) in this address as a command. Single quotes prevent
    // that, and they are needed in both places where the address is used.
    const QString odd = SharedPlanStore::instructions(QStringLiteral("t"), QStringLiteral("https://a.b/$(x)"), QStringLiteral("00"));
    EXPECT_NE(odd.indexOf(QStringLiteral("'https://a.b/$(x)/statusline/install.sh'")), -1);
    EXPECT_NE(odd.indexOf(QStringLiteral("--url 'https://a.b/$(x)'")), -1);
}

// Takes the reporter through its whole life: first install, a repeat that changes nothing, a new
// person after the old one was revoked, and removal.
TEST(SharedPlanStore, ApplyMakesThisComputersPersonAndInstallsItsToken)
{
    Fixture f;
    int busyChanges = 0;
    QObject::connect(f.store.get(), &SharedPlanStore::isWorkingChanged, [&] { ++busyChanges; });
    const Task<void> apply = f.store->applyStatusLine();
    EXPECT_TRUE(f.store->isWorking());
    ASSERT_TRUE(finished(apply));
    EXPECT_FALSE(f.store->isWorking());
    // Once to busy and once back, although the action has several steps.
    EXPECT_EQ(busyChanges, 2);
    EXPECT_FALSE(f.store->statusLineProblem()) << f.store->statusLineProblem().value_or(QString()).toStdString();
    ASSERT_EQ(f.server.quotaPeople().size(), 1);
    const AccountServer::QuotaPerson self = f.server.quotaPeople()[0];
    EXPECT_TRUE(self.isSelf);
    EXPECT_EQ(self.name, QStringLiteral("Ada"));
    // curl.cfg is the file the reporter's requests take their token from, so it must hold the
    // token of the person just made.
    EXPECT_NE(read(f.claude + QStringLiteral("/pomarel-reporter/curl.cfg")).indexOf("Bearer " + self.token), -1);
    EXPECT_EQ(f.store->reporterOnDisk(), State::Installed);
    EXPECT_EQ(f.store->statusLine(), State::Installed);
    ASSERT_TRUE(f.store->selfPerson());
    EXPECT_TRUE(f.store->canRemoveStatusLine());

    // Again: the token it holds is kept, and no person is made.
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    EXPECT_EQ(f.server.quotaPeople().size(), 1);
    EXPECT_EQ(f.store->statusLine(), State::Installed);

    // The server lists no live person for it any more: it reads as outdated,
    // and Apply makes a new person.
    EXPECT_TRUE(finished(f.store->revoke(*f.store->selfPerson(), false)));
    // reporterOnDisk() judges the files alone, and those have not changed. statusLine() also
    // weighs what the server lists, hence the different answers.
    EXPECT_EQ(f.store->reporterOnDisk(), State::Installed);
    EXPECT_EQ(f.store->statusLine(), State::Outdated);
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    // The server's list keeps revoked people, so the new one stands at index 1.
    ASSERT_EQ(f.server.quotaPeople().size(), 2);
    EXPECT_NE(read(f.claude + QStringLiteral("/pomarel-reporter/curl.cfg")).indexOf("Bearer " + f.server.quotaPeople()[1].token), -1);

    // Removal takes the reporter out and revokes its person.
    ASSERT_TRUE(finished(f.store->removeStatusLine()));
    EXPECT_FALSE(f.store->statusLineProblem());
    EXPECT_EQ(f.store->reporterOnDisk(), State::NotInstalled) << "the status line is taken out, not restored to ours";
    EXPECT_TRUE(f.server.quotaPeople()[1].revoked);
    // Revoked but kept, unlike the person of a failed install in the next test, who is purged as
    // well.
    EXPECT_FALSE(f.server.quotaPeople()[1].purged);
    EXPECT_FALSE(f.store->isWorking());
}

// The person has to be made before the install, which needs its token. When the install then
// fails, the person must go again, or each attempt would use up one of the plan's places.
TEST(SharedPlanStore, AFailedInstallRevokesThePersonMadeForIt)
{
    Fixture f;
    QFile::remove(f.home.path() + QStringLiteral("/.claude.json")); // Claude Code not signed in
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    EXPECT_EQ(f.store->statusLineProblem(), QStringLiteral("Sign in to Claude Code first: run claude, then /login."));
    ASSERT_EQ(f.server.quotaPeople().size(), 1);
    EXPECT_TRUE(f.server.quotaPeople()[0].revoked);
    EXPECT_TRUE(f.server.quotaPeople()[0].purged);
    EXPECT_EQ(f.store->reporterOnDisk(), State::NotInstalled);
    EXPECT_FALSE(f.store->isWorking());

    // No scripts at all: nothing is made, and the page says why.
    f.bundle.reset();
    // The missing bundle is noticed before the server is asked, so the count below stays at the
    // one person of the first attempt.
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    EXPECT_EQ(f.store->statusLineProblem(), SharedPlanStore::missingScripts());
    EXPECT_EQ(f.server.quotaPeople().size(), 1);
}

// Without the installer to check a download against, no one is added: a
// person whose install command cannot be checked would spend one of the
// plan's places on a command that always fails.
TEST(SharedPlanStore, NoOneIsAddedWithoutAnInstallerToCheckAgainst)
{
    Fixture f;
    // A bundle path is given here, but there is no installer in it to take a checksum of.
    f.bundle = f.home.path() + QStringLiteral("/no-such-folder");
    EXPECT_FALSE(f.store->installerSHA256());
    const Task<std::optional<SharedPlanStore::CreatedPerson>> added = f.store->addPerson(QStringLiteral("Bo"));
    ASSERT_TRUE(finished(added));
    EXPECT_FALSE(added.result());
    EXPECT_EQ(f.store->problem(), SharedPlanStore::Problem::text(SharedPlanStore::missingScripts()));
    EXPECT_TRUE(f.server.quotaPeople().isEmpty());
    // The server was not even asked, so no person was made and taken back.
    EXPECT_TRUE(f.server.requests("POST", "/v1/quota/people").isEmpty());

    const QString text = SharedPlanStore::instructions(QStringLiteral("rt_1"), QStringLiteral("https://a.b"), std::nullopt);
    EXPECT_EQ(text.indexOf(QStringLiteral("curl")), -1);
    EXPECT_NE(text.indexOf(SharedPlanStore::missingScripts()), -1);
}

// Run from its build tree, as scripts/run starts it, the program finds the
// scripts it ships beside it, as an installed one does.
TEST(SharedPlanStore, FindsItsScriptsWhereverItRunsFrom)
{
    // Only the bundle lookup of the live environment is used; the folder passed in plays no part
    // in it.
    const std::optional<QString> found = SharedPlanStore::Environment::live([] { return QString(); }).bundle();
    ASSERT_TRUE(found) << "looked beside " << QCoreApplication::applicationDirPath().toStdString();
    for (const char* script : {"install.sh", "statusline-reporter.sh"}) {
        const QFileInfo file(*found + u'/' + QLatin1String(script));
        EXPECT_TRUE(file.isExecutable()) << script;
        // Comparing the bytes also catches a copy in the build tree that has fallen behind the
        // shipped script.
        EXPECT_EQ(read(file.filePath()), read(shipped + u'/' + QLatin1String(script))) << script;
    }
}

// Installs as u-2 and then looks at the same disk as u-1, which is how two Pomarel accounts on one
// computer meet.
TEST(SharedPlanStore, AnotherAccountsReporterIsOnlyRemovedNeverReplaced)
{
    Fixture f;
    f.user = QStringLiteral("u-2");
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    ASSERT_EQ(f.store->reporterOnDisk(), State::Installed);
    f.user = QStringLiteral("u-1");
    // The change of user alone does not read the disk again, so the state is refreshed before it
    // is asked for.
    ASSERT_TRUE(finished(f.store->refreshStatusLineState()));
    EXPECT_EQ(f.store->reporterOnDisk(), State::OtherAccount);

    int busyChanges = 0;
    QObject::connect(f.store.get(), &SharedPlanStore::isWorkingChanged, [&] { ++busyChanges; });
    // Together with the busy count this shows that Apply stops before its first step and does not
    // undo anything later.
    const qsizetype requests = f.server.requests().size();
    EXPECT_TRUE(finished(f.store->applyStatusLine()));
    EXPECT_EQ(busyChanges, 0);
    EXPECT_EQ(f.server.requests().size(), requests);
    EXPECT_EQ(f.store->reporterOnDisk(), State::OtherAccount);

    // Removing it leaves u-2's person alone; signed out, the server hears nothing.
    ASSERT_TRUE(finished(f.store->removeStatusLine()));
    EXPECT_EQ(f.store->reporterOnDisk(), State::NotInstalled);
    EXPECT_FALSE(f.server.quotaPeople()[0].revoked);
    f.user = QStringLiteral("u-2");
    ASSERT_TRUE(finished(f.store->applyStatusLine()));
    f.signedIn = false;
    // The removal must work on the disk alone: signed out, there is no token to revoke the person
    // with.
    const qsizetype before = f.server.requests().size();
    ASSERT_TRUE(finished(f.store->removeStatusLine()));
    EXPECT_EQ(f.store->reporterOnDisk(), State::NotInstalled);
    EXPECT_EQ(f.server.requests().size(), before);
}

// Starts three removals at once with an install.sh that reports any overlap. mkdir either makes
// the folder or fails, so it serves as the lock, and the sleep keeps each run going long enough
// for another to collide with it.
TEST(SharedPlanStore, InstallerRunsTakeTurns)
{
    Fixture f;
    QTemporaryDir bundle;
    const QString log = bundle.path() + QStringLiteral("/log");
    // Each run holds a lock while it works; a run that finds it taken overlapped another.
    write(bundle.path() + QStringLiteral("/install.sh"),
        "lock='" + bundle.path().toUtf8() + "/lock'\nmkdir \"$lock\" || echo overlap >> '" + log.toUtf8()
            + "'\necho run >> '" + log.toUtf8() + "'\nsleep 0.3\nrmdir \"$lock\"\n");
    f.bundle = bundle.path();
    QList<Task<void>> runs;
    for (int i = 0; i < 3; ++i)
        runs.append(f.store->removeStatusLine());
    EXPECT_TRUE(f.store->isWorking());
    for (const Task<void>& run : runs)
        ASSERT_TRUE(finished(run));
    EXPECT_FALSE(f.store->isWorking());
    // Three lines and no "overlap": the runs came one after another, and none was merged with
    // another.
    EXPECT_EQ(read(log), "run\nrun\nrun\n");
}

// Types the real instructions into a real terminal, because the installer asks for the token
// there. The same command is run twice, first with a changed installer and then with the right
// one.
TEST(SharedPlanStore, AnotherPersonInstallsFromTheInstructionsOnlyWithTheCheckedInstaller)
{
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    Fixture f;
    const QByteArray installer = read(shipped + QStringLiteral("/install.sh"));
    // The replies are given in this order, one for each download, so the first run gets the
    // installer with a line added.
    f.server.script("GET", "/statusline/install.sh",
        {AccountServer::Reply::json(200, installer + "\necho tampered\n"), AccountServer::Reply::json(200, installer)});
    // One reply is enough, since the refused installer never gets as far as asking for the
    // reporter.
    f.server.script("GET", "/statusline/statusline-reporter.sh",
        {AccountServer::Reply::json(200, read(shipped + QStringLiteral("/statusline-reporter.sh")))});
    const QString token = QString::fromLatin1(f.server.addQuotaPerson(QStringLiteral("Bo"), false));
    const std::optional<QString> sum = f.store->installerSHA256();
    ASSERT_TRUE(sum);
    const QStringList lines = SharedPlanStore::instructions(token, *f.store->baseURL(), *sum).split(u'\n');
    // Token heading, token, blank, install heading, command, blank, removal heading, removal
    // command: lines[4] below is the install command.
    ASSERT_EQ(lines.size(), 8);
    const QString curlConfig = f.claude + QStringLiteral("/pomarel-reporter/curl.cfg");

    // As typed into a terminal, in a folder of the person's own.
    const auto runInTerminal = [&] {
        QTemporaryDir downloads;
        // "ended" with the exit status marks the end on the screen, and the sleep keeps the pane
        // open so that it can still be captured.
        const std::optional<test::TmuxServer::Pane> pane = tmux.start(
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), lines[4] + QStringLiteral("; echo \"ended $?\"; sleep 60")},
            160, 24, {QStringLiteral("HOME=") + f.home.path()}, downloads.path());
        EXPECT_TRUE(pane);
        if (!pane)
            return QString();
        // Waits for the text or for "ended", so that a command which stopped early does not cost
        // the full 20 s, and then says whether the text itself is there.
        const auto shows = [&](const QString& text) {
            return QTest::qWaitFor([&] {
                const QString screen = tmux.capture(pane->id);
                return screen.contains(text) || screen.contains(QStringLiteral("ended"));
            }, 20000) && tmux.capture(pane->id).contains(text);
        };
        if (shows(QStringLiteral("Reporter token:")) && !tmux.capture(pane->id).contains(QStringLiteral("ended"))) {
            // -l sends the token letter by letter and not as key names. Enter has to be a key
            // name, so it goes in a second call.
            tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane->id, QStringLiteral("-l"), token});
            tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane->id, QStringLiteral("Enter")});
        }
        EXPECT_TRUE(shows(QStringLiteral("ended")));
        return tmux.capture(pane->id);
    };

    const QString refused = runInTerminal();
    // FAILED is what sha256sum prints for a file that does not match its sum.
    EXPECT_NE(refused.indexOf(QStringLiteral("FAILED")), -1) << refused.toStdString();
    EXPECT_FALSE(QFileInfo::exists(curlConfig)) << "a download that fails its check is never run";

    const QString installed = runInTerminal();
    EXPECT_NE(installed.indexOf(QStringLiteral("ended 0")), -1) << installed.toStdString();
    EXPECT_EQ(installed.indexOf(token), -1) << "the token is not shown as typed";
    EXPECT_NE(read(curlConfig).indexOf("Bearer " + token.toLatin1()), -1);
    EXPECT_EQ(StatusLineInstaller::state(f.claude, shipped, std::nullopt), State::Installed);
}

// Destroys the store while an add and an Apply both wait for the server. Their tasks must then
// read as abandoned, or whoever holds them would wait for ever.
TEST(SharedPlanStore, AStoreThatGoesMidActionLeavesNothingBehind)
{
    Fixture f;
    f.server.pause("POST", "/v1/quota/people");
    const Task<std::optional<SharedPlanStore::CreatedPerson>> adding = f.store->addPerson(QStringLiteral("Bo"));
    const Task<void> applying = f.store->applyStatusLine();
    // One request from the add and one from the person that Apply makes: both actions are now in
    // mid-flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.requests("POST", "/v1/quota/people").size() == 2; }, 10000));
    f.store.reset();
    f.server.resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return adding.isAbandoned() && applying.isAbandoned(); }, 10000));
}

// Leaves a blank settings file for the store to find, and lets the observer of the reader's waits
// play the program that is rewriting it.
TEST(SharedPlanStore, ASettingsFileBeingRewrittenIsWaitedForOffTheMainThread)
{
    // Claude Code's settings emptied a moment ago are another program's write
    // under way: the reader waits for it, and a watchdog on every wait says
    // none of them ever holds the main thread.
    Fixture f;
    const QString settings = f.claude + QStringLiteral("/settings.json");
    ASSERT_TRUE(write(settings, "\n"));
    int waits = 0;
    int onMainThread = 0;
    JSONSettingsFile::setRewriteWaitObserver([&] {
        ++waits;
        // A wait here would freeze the interface, so the thread of each wait is compared with the
        // application's own.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onMainThread;
        // Its writer is done after the first wait.
        if (waits == 1)
            write(settings, R"({"statusLine":{"type":"command","command":"mine"}})");
    });
    const Task<void> refreshed = f.store->refresh();
    EXPECT_TRUE(finished(refreshed));
    // The observer belongs to the class and not to this store, so it is taken off before the local
    // counters it refers to are gone.
    JSONSettingsFile::setRewriteWaitObserver({});
    EXPECT_GE(waits, 1);
    EXPECT_EQ(onMainThread, 0);
    // Read once its writer was done: a status line of the user's own.
    EXPECT_EQ(f.store->reporterOnDisk(), State::NotInstalled);
}
