// The phone's usage history: the refusal codes in their order, the day files
// of a temporary store with today's figures taken live, damaged and
// impossible amounts as zero, and the switch read again after computing.
#include "Services/Phone/PhoneUsage.h"

#include "Support/PortsTabMonitor.h"
#include "Support/SpawnedGroup.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>

using namespace pomarel;
using Usage = RelayMessage::UsageHistory;

namespace {

// A fixed clock in UTC. With the UTC calendar below, today is 2026-12-16 whatever the machine's
// date and time zone.
const QDateTime noon = QDateTime::fromString(QStringLiteral("2026-12-16T12:00:00Z"), Qt::ISODate);
const double noonTs = double(noon.toSecsSinceEpoch());

// A PhoneUsage over a temporary store, with its clock, calendar and answers in the test's hands.
// `ports` must be declared before `store`, which is taken from its monitor during initialization.
struct Phone {
    test::PortsTabMonitor ports;
    UsageHistoryStore store = ports.monitor->history();
    QList<Usage> answers;
    // Does nothing unless a test replaces it. The environment's lambda looks this member up at
    // each call, so a replacement made after construction still takes effect.
    std::function<void()> afterCompute = [] {};
    std::unique_ptr<PhoneUsage> usage;

    Phone()
    {
        ports.settings.setMobileUsageEnabled(true);
        PhoneUsage::Environment environment;
        environment.calendar = [] { return Calendar(QTimeZone::utc()); };
        environment.now = [] { return noon; };
        environment.afterCompute = [this] { afterCompute(); };
        usage = std::make_unique<PhoneUsage>(*ports.monitor, ports.settings, environment,
            [this](const RelayMessage& message) { answers.append(*message.get<Usage>()); });
    }

    // The one answer to a request.
    Usage ask(const QString& id, qint64 days, double ts = noonTs)
    {
        // The answer may arrive after answer() returns, so the count is polled for up to ten
        // seconds. It must then have grown by exactly one, which also catches a request answered
        // twice.
        const qsizetype before = answers.size();
        usage->answer({id, days, ts});
        EXPECT_TRUE(test::eventually([&] { return answers.size() > before; }, 10000));
        EXPECT_EQ(answers.size(), before + 1);
        return answers.isEmpty() ? Usage {} : answers.last();
    }

    // Writes one day's file with a single usage entry, its cost in dollars, and one wait in
    // seconds. The assertion inside ends only this helper, so a failed write is reported while the
    // calling test goes on.
    void write(const char* day, double cost, double waited = 0)
    {
        DayAggregate record(QString::fromLatin1(day),
            {{UsageKey {QStringLiteral("shop"), QStringLiteral("claude"), QStringLiteral("opus")},
                TokenUsage {100, 20, 0, 0, cost}}},
            {{QStringLiteral("claude"), waited}}, false);
        ASSERT_TRUE(store.write(record));
    }
};

// One day's cost in cents, summed over the row's entries. The rows are dereferenced unchecked, so
// callers first assert that the answer has no error. A missing day gives -1, which no expected sum
// equals.
qint64 dayCents(const Usage& answer, const char* day)
{
    for (const Usage::Row& row : *answer.rows) {
        if (row.date == QLatin1String(day)) {
            qint64 sum = 0;
            for (const qint64 cents : row.cost)
                sum += cents;
            return sum;
        }
    }
    ADD_FAILURE() << "no row for " << day;
    return -1;
}

} // namespace

// All cases share one Phone, because ids and rates are remembered from one request to the next.
// Moving a case changes what the later ones should get.
TEST(PhoneUsage, RefusalCodesComeInTheirOrder)
{
    Phone phone;
    struct Case {
        const char* what;
        const char* id;
        qint64 days;
        double ts;
        std::optional<QString> error;
    };
    // "a" is refused for 14 days, accepted for 7 and then a duplicate even though it asks for 30,
    // so an id is used up across ranges. "d" is limited by "c", but "e" passes at the same moment
    // because the limit holds per range. The stale "b" does not count against "c".
    const QList<Case> cases {
        // A range that does not exist leaves its id unused.
        {"14 days", "a", 14, noonTs, QStringLiteral("invalid_range")},
        {"the same id, 7 days", "a", 7, noonTs, std::nullopt},
        {"the same id again", "a", 30, noonTs, QStringLiteral("duplicate")},
        {"a minute and a second late", "b", 30, noonTs - 61, QStringLiteral("stale")},
        {"30 days", "c", 30, noonTs, std::nullopt},
        {"30 days again at once", "d", 30, noonTs, QStringLiteral("rate_limited")},
        {"90 days in between", "e", 90, noonTs, std::nullopt},
    };
    for (const Case& c : cases) {
        const Usage answer = phone.ask(QString::fromLatin1(c.id), c.days, c.ts);
        EXPECT_EQ(answer.error, c.error) << c.what;
        EXPECT_EQ(answer.requestId, QString::fromLatin1(c.id)) << c.what;
        EXPECT_EQ(answer.days, c.days) << c.what;
        // Rows are present exactly when there is no error.
        EXPECT_EQ(answer.rows.has_value(), !c.error) << c.what;
        // The time is that of answering, not the request's: "b" was sent with noon minus 61
        // seconds and still gets noon back.
        EXPECT_EQ(answer.ts, noonTs) << c.what;
    }
    phone.ports.settings.setMobileUsageEnabled(false);
    EXPECT_EQ(phone.ask(QStringLiteral("f"), 7).error, QStringLiteral("history_off"));
}

// Seven days include today, so the rows run from the 10th to the 16th, and a day without a file
// still gets a row of zeros.
TEST(PhoneUsage, NoDayFilesGiveSevenEmptyDays)
{
    Phone phone;
    const Usage answer = phone.ask(QStringLiteral("r"), 7);
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.today, QStringLiteral("2026-12-16"));
    ASSERT_EQ(answer.rows->size(), 7);
    EXPECT_EQ(answer.rows->first().date, QStringLiteral("2026-12-10"));
    for (const Usage::Row& row : *answer.rows) {
        EXPECT_EQ(row.waitedSec, 0);
        // Adding two lists joins them, so one loop checks the cost entries and the token entries.
        for (const qint64 value : row.cost + row.tokens)
            EXPECT_EQ(value, 0);
    }
    EXPECT_TRUE(answer.projects->isEmpty());
}

// Each day in the store has a different flaw or source, and one answer must get them all right
// without a bad day spoiling its neighbours.
TEST(PhoneUsage, DayFilesWithTodayLive)
{
    Phone phone;
    phone.write("2026-12-16", 10, 60);
    // 2.5 dollars become 250 cents, and 125.6 seconds are rounded to 126, not cut to 125.
    phone.write("2026-12-15", 2.5, 125.6);
    phone.write("2026-12-14", -4);
    QFile damaged(phone.store.path(QStringLiteral("2026-12-13")).value());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The JSON breaks off inside the array, so it cannot be parsed. The day must then count as
    // zero, not fail the request.
    damaged.write("{\"day\": \"2026-12-13\", \"usage\": [");
    damaged.close();

    // The file's ten dollars for today give way to the monitor's twelve, and
    // its waits to the monitor's.
    auto live = std::make_shared<UsageSnapshot>();
    live->day = QStringLiteral("2026-12-16");
    // 11 dollars here and 1 in the next entry make the 1200 cents expected for today.
    live->byKey.insert({QStringLiteral("shop"), QStringLiteral("claude"), QStringLiteral("opus")}, {1, 1, 0, 0, 11});
    live->byKey.insert({QStringLiteral("shop"), QStringLiteral("claude"), QStringLiteral("haiku")}, {1, 1, 0, 0, 1});
    // Anything added to NaN is NaN, so this cost has to become zero before the sums are made, or
    // it would swallow today's twelve dollars.
    live->byKey.insert(
        {QStringLiteral("cart"), QStringLiteral("claude"), QStringLiteral("opus")}, {1, 1, 0, 0, std::nan("")});
    phone.ports.monitor->setUsage(live);
    WaitSnapshot waits;
    // 30.4 seconds round to 30, in place of the 60 in today's file.
    waits.today.insert({1, 2}, {QStringLiteral("claude"), 30.4});
    phone.ports.monitor->setWaits(waits);

    const Usage answer = phone.ask(QStringLiteral("r"), 7);
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(dayCents(answer, "2026-12-16"), 1200);
    EXPECT_EQ(answer.rows->last().waitedSec, 30);
    EXPECT_EQ(dayCents(answer, "2026-12-15"), 250);
    // Rows go from the oldest day to today, so with the 10th at index 0 the 15th is at index 5.
    EXPECT_EQ(answer.rows->at(5).waitedSec, 126);
    EXPECT_EQ(dayCents(answer, "2026-12-14"), 0) << "a negative cost";
    EXPECT_EQ(dayCents(answer, "2026-12-13"), 0) << "a damaged file";
    for (const Usage::Project& project : *answer.projects)
        EXPECT_GE(project.costCents, 0) << project.name.toStdString();

    // A snapshot still naming yesterday is not today's: the file counts.
    live->day = QStringLiteral("2026-12-15");
    phone.ports.monitor->setUsage(std::make_shared<UsageSnapshot>(*live));
    // A new id and another range keep this request clear of the duplicate and rate refusals.
    const Usage fromFile = phone.ask(QStringLiteral("s"), 30);
    ASSERT_FALSE(fromFile.error);
    EXPECT_EQ(dayCents(fromFile, "2026-12-16"), 1000);
}

// The switch is on when the request comes in and is turned off once the figures are ready. The
// answer must then be the refusal alone, with no rows or projects slipping out beside the error.
TEST(PhoneUsage, SwitchedOffWhileComputing)
{
    Phone phone;
    phone.write("2026-12-16", 10);
    phone.afterCompute = [&] { phone.ports.settings.setMobileUsageEnabled(false); };
    const Usage answer = phone.ask(QStringLiteral("r"), 7);
    EXPECT_EQ(answer.error, QStringLiteral("history_off"));
    EXPECT_FALSE(answer.rows);
    EXPECT_FALSE(answer.projects);
}
