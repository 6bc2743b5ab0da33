/*
 * Checks the display texts for uptimes, paths, token counts, memory amounts and percents against
 * expected strings. One shared table of cases runs twice, under the C locale and under a German
 * one, to show that these texts ignore the process locale. Data sizes and percents do follow the
 * default QLocale, so their tests set that default for each row. The locale is state of the whole
 * process, so each test that changes the QLocale default puts the previous one back.
 */
#include "Model/Formatters.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace pomarel;

namespace {

// The formatter call is kept as a closure and not run while the table is built, so it executes
// when expectTable asks for it, and the call text can name the row in a failure message.
struct Case {
    const char* call;
    std::function<QString()> run;
    QString expected;
};

// Makes a present path explicit, so that an empty path and no path at all stay two separate inputs
// in the table.
std::optional<QString> path(const QString& p)
{
    return p;
}

// Passed to every abbreviatePath call, so the expected "~" texts don't depend on which user runs
// the tests.
const QString home = QStringLiteral("/home/ada");

// Rows sit on both sides of each change of unit. Halves round to even: 2500 tokens is 2.5K and
// gives "2K", while 1500 gives "2K" as well. The unit is picked before rounding for tokens, so
// 999'999 stays in thousands as "1000K". Memory moves up earlier: 1'023'487 bytes is 999.499 KiB
// and gives "999K", but 1'023'488 is exactly 999.5 and becomes "1M".
QList<Case> table()
{
    // The inner closures capture by value because they outlive the parameter of the lambda that
    // makes them; a reference would dangle once the row is stored.
    auto up = [](std::int64_t s) { return [s] { return Formatters::uptime(s); }; };
    auto tk = [](std::int64_t n) { return [n] { return Formatters::tokens(n); }; };
    auto mem = [](std::optional<std::uint64_t> b) { return [b] { return Formatters::compactMemory(b); }; };
    auto ab = [](std::optional<QString> p) {
        // The marker separates a missing result from an empty one: "/" yields no value, whereas ""
        // yields an empty string.
        return [p] { return Formatters::abbreviatePath(p, home).value_or(QStringLiteral("<nil>")); };
    };
    const std::uint64_t gib = 1024ull * 1024 * 1024;
    return {
        {"uptime -10", up(-10), "0s"},
        {"uptime 59", up(59), "59s"},
        {"uptime 60", up(60), "1m"},
        {"uptime 3599", up(3599), "59m"},
        {"uptime 3600", up(3600), "1h 0m"},
        {"uptime 3661", up(3661), "1h 1m"},
        {"uptime 86399", up(86399), "23h 59m"},
        {"uptime 86400", up(86400), "1d 0h"},
        {"uptime 90061", up(90061), "1d 1h"},
        {"path nil", ab(std::nullopt), "<nil>"},
        {"path /", ab(path("/")), "<nil>"},
        {"path empty", ab(path("")), ""},
        {"path home", ab(path(home)), "~"},
        {"path below home", ab(path(home + "/src/app")), "~/src/app"},
        {"path sharing a prefix", ab(path(home + "x/src")), home + "x/src"},
        {"path /tmp", ab(path("/tmp")), "/tmp"},
        {"tokens 0", tk(0), "0"},
        {"tokens -5", tk(-5), "-5"},
        {"tokens 999", tk(999), "999"},
        {"tokens 1000", tk(1000), "1K"},
        {"tokens 1500", tk(1500), "2K"},
        {"tokens 2500", tk(2500), "2K"},
        {"tokens 999499", tk(999'499), "999K"},
        {"tokens 999500", tk(999'500), "1000K"},
        {"tokens 999999", tk(999'999), "1000K"},
        {"tokens 1000000", tk(1'000'000), "1.0M"},
        {"tokens 9999999", tk(9'999'999), "10.0M"},
        {"tokens 10000000", tk(10'000'000), "10M"},
        {"tokens 1000000000", tk(1'000'000'000), "1.00B"},
        {"memory nil", mem(std::nullopt), QString(QChar(0x2014))},
        {"memory 0", mem(0), "0K"},
        {"memory 512", mem(512), "0K"},
        {"memory 1023", mem(1023), "1K"},
        {"memory 1023487", mem(1'023'487), "999K"},
        {"memory 1023488", mem(1'023'488), "1M"},
        {"memory 1 GiB", mem(gib), "1.0G"},
        {"memory just under 9.9 GiB", mem(10'630'044'057ull), "9.9G"},
        {"memory 10 GiB", mem(10 * gib), "10G"},
    };
}

void expectTable()
{
    // A mismatch doesn't stop the loop, so one run reports every wrong row.
    for (const Case& c : table())
        EXPECT_EQ(c.run(), c.expected) << c.call;
}

} // namespace

// Memory amounts read in one unit, nothing included, in the default locale's
// digits.
TEST(Formatters, DataSizesReadInOneUnitInTheLocalesDigits)
{
    // A default-constructed QLocale copies the current default. It is declared ahead of the guard
    // so that it still exists when the guard runs, also when the test leaves early.
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    struct Case {
        QLocale locale;
        std::uint64_t bytes;
        int decimals;
        QString expected;
    } cases[] = {
        {QLocale::c(), 0, 1, QStringLiteral("0 kB")},
        {QLocale::c(), 512 * 1024, 1, QStringLiteral("512.0 kB")},
        {QLocale::c(), 1536ull * 1024 * 1024, 1, QStringLiteral("1.5 GB")},
        {QLocale::c(), 0, 0, QStringLiteral("0 kB")},
        {QLocale(QLocale::Vietnamese, QLocale::Vietnam), 0, 1, QStringLiteral("0 kB")},
        {QLocale(QLocale::Vietnamese, QLocale::Vietnam), 512 * 1024, 1, QStringLiteral("512,0 kB")},
    };
    // dataSize takes no locale argument, so the default has to be switched before each call. Zero
    // drops its decimals even when one is asked for, while 512 * 1024 bytes keeps them as "512.0
    // kB".
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(Formatters::dataSize(c.bytes, c.decimals), c.expected) << c.bytes << " " << c.locale.name().toStdString();
    }
}

// Percents in the default locale's digits, separators and sign, rounded as
// every other figure.
TEST(Formatters, PercentsInTheLocalesFormat)
{
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale vietnamese(QLocale::Vietnamese, QLocale::Vietnam);
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    // Values are already percents and aren't multiplied by 100. The C locale doesn't group digits,
    // so 1234 stays "1234%", while English gives "1,234%". A small negative such as -0.3 rounds to
    // zero and must lose its minus sign.
    struct Case {
        QLocale locale;
        double value;
        int decimals;
        QString expected;
    } cases[] = {
        {QLocale::c(), 12.5, 1, QStringLiteral("12.5%")},
        {QLocale::c(), 1234, 0, QStringLiteral("1234%")},
        {english, 1234.4, 0, QStringLiteral("1,234%")},
        {english, 2.5, 0, QStringLiteral("2%")}, // an exact half to even, as `fixed`
        {english, 0.25, 1, QStringLiteral("0.2%")},
        {english, -0.3, 0, QStringLiteral("0%")},
        {english, -12, 0, QStringLiteral("-12%")},
        {vietnamese, 12.5, 1, QStringLiteral("12,5%")},
        {vietnamese, 1234.4, 0, QStringLiteral("1.234%")},
        {vietnamese, 4.34, 1, QStringLiteral("4,3%")},
        // Its own digits and percent sign.
        {arabic, 12, 0, arabic.toString(12) + arabic.percent()},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(Formatters::percent(c.value, c.decimals), c.expected)
            << c.value << " " << c.locale.name().toStdString();
    }
    // The Arabic row builds its expected text from the same locale data. These two checks show
    // that the data really differs from plain "12%", without which that row would prove little.
    EXPECT_NE(arabic.percent(), QStringLiteral("%"));
    EXPECT_NE(arabic.toString(12), QStringLiteral("12"));
}

TEST(Formatters, TableUnderTheCLocale)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    expectTable();
}

// A German locale writes a comma as decimal separator and groups digits; the
// texts must not change. The locale is compiled into a private folder.
TEST(Formatters, TableUnderAGermanLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess localedef;
    // The last argument contains a slash, so localedef writes the compiled locale to that folder
    // and not to the system archive, which needs no special rights.
    localedef.start(QStringLiteral("/usr/bin/localedef"),
        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    // Skipping comes before the environment or either locale is touched, so there is nothing to
    // restore on this path.
    if (!localedef.waitForFinished(60'000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8: " << localedef.readAllStandardError().constData();

    const QByteArray oldLocpath = qgetenv("LOCPATH");
    // Must precede setlocale, since the C library looks in LOCPATH when it loads a locale by name.
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    const QLocale oldDefault;
    // Qt keeps its default locale apart from the C library's, so both have to be German for the
    // table to cover formatting through either one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[16];
    // Proves that the C library now writes a decimal comma. If it didn't, the table below would
    // pass without testing anything new.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the German locale is not in effect";

    expectTable();
    // Both values are exact halves in binary and go to the even digit: 2.5 to 2, and .25 to .2.
    // The second also shows a point and no grouping despite the German locale.
    EXPECT_EQ(Formatters::fixed(2.5, 0), "2");
    EXPECT_EQ(Formatters::fixed(1234567.25, 1), "1234567.2");

    QLocale::setDefault(oldDefault);
    std::setlocale(LC_ALL, "C");
    // A null array means the variable was unset, an empty one that it was set to nothing; the two
    // are restored differently.
    if (oldLocpath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", oldLocpath);
}
