/*
 * Compares the CSV export of daily usage with a golden file byte for byte, and checks the quoting
 * of single cells and the writing to disk. The same days() feed both the text and the file test,
 * so a change to them or to the format needs a new golden file.
 */
#include "Services/Usage/CSVExporter.h"

#include "Support/TestPaths.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pomarel {
namespace {

// Takes the model before the agent, unlike the aggregate it fills, so that the agent can have a
// default. The three token counts after the input stay zero.
DayAggregate::Usage row(QString project, QString model, qint64 input, double cost, QString agent = "claude")
{
    return DayAggregate::Usage {std::move(project), std::move(agent), std::move(model), input, 0, 0, 0, cost};
}

// Covers the awkward values: commas, quotes, line breaks, leading signs, a negative and the
// largest 64-bit count, and very small and long costs. The day in the middle has no rows, and the
// waits have no column in the export.
QList<DayAggregate> days()
{
    DayAggregate seventh;
    seventh.day = "2025-03-07";
    seventh.usage = {
        DayAggregate::Usage {"a,b", "claude", "m\"x\"", 1, 2, 3, 4, 0.5},
        row("-x", "", -5, 1234.56789, "codex"),
        row("=1,2", "\nlf", 0, 0),
        row("\r\nboth", "@m", 0, 0),
    };
    seventh.waits = {{"not exported", 30}};
    DayAggregate empty;
    empty.day = "2025-03-06";
    DayAggregate fifth;
    fifth.day = "2025-03-05";
    fifth.usage = {row("+p", "\tt", std::numeric_limits<qint64>::max(), 0.0001)};
    return {seventh, empty, fifth};
}

// Gives no bytes when the file cannot be opened. The caller below checks for that first, so the
// failure names the missing golden file and not a difference in the text.
QByteArray golden()
{
    QFile file(test::sourceDir() + "/tests/Services/Usage/golden/usage-export.golden.csv");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CSVExporterTest, MatchesTheGoldenFile)
{
    const QByteArray expected = golden();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(CSVExporter::csv(days()).toUtf8(), expected);
}

TEST(CSVExporterTest, HeaderOnlyWithoutRows)
{
    const QString header
        = "date,project,agent,model,input_tokens,output_tokens,cache_write_tokens,cache_read_tokens,cost_usd\r\n";
    EXPECT_EQ(CSVExporter::csv({}), header);
    DayAggregate empty;
    empty.day = "2025-03-06";
    EXPECT_EQ(CSVExporter::csv({empty}), header);
}

TEST(CSVExporterTest, Cells)
{
    // A cell that starts with -, = or a carriage return gets an apostrophe in front, since a
    // spreadsheet may take a leading - or = for a formula. The sign inside a-b is harmless and
    // stays. Commas, quotes and line breaks put the cell in quotes, and quotes within it are
    // doubled; the apostrophe then goes inside, as in "'=a,b".
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"-x", "'-x"},
        {"=a,b", "\"'=a,b\""},
        {"\nx", "\"\nx\""},
        {"\r\nx", "\"'\r\nx\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a-b", "a-b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CSVExporter::cell(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(CSVExporterTest, WritesTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/pomarel-usage-2025-03.csv";
    QString error;
    ASSERT_TRUE(CSVExporter::write(path, days(), &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), golden());
    // The folder does not exist and is not created: the write fails and says why in `error`.
    EXPECT_FALSE(CSVExporter::write(dir.path() + "/missing/x.csv", days(), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace pomarel
