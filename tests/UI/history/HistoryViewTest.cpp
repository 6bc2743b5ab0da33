/*
 * Runs the usage-history window against real record files in a temporary home folder. A test
 * stores day records, may set a live snapshot and waits on the fake source, then builds a
 * HistoryView from that source and an Environment of callbacks and reads its model, charts and
 * table. The callbacks read the fixture's fields when called, so assigning a field moves the clock
 * or cancels an export. Loads end later than the call that starts them, so settle() has to come
 * between a change that reloads and the checks on it.
 */
#include "Model/DayKey.h"
#include "Services/Usage/CSVExporter.h"
#include "Support/TempHome.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryProjectTable.h"
#include "UI/history/HistorySource.h"
#include "UI/history/HistoryView.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/settings/SettingsSegmented.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Stands in for the app's data behind the view. Assigning snapshot or waits tells nobody: the view
// sees the new value at its next load, or when a test emits usageChanged itself.
class FakeSource : public HistorySource {
public:
    explicit FakeSource(QString folder)
        : m_folder(std::move(folder))
    {
    }
    // Each call builds a new store, so the folder is the only thing the tests and the view share;
    // a record has to be on disk before the load that should find it.
    UsageHistoryStore history() const override { return UsageHistoryStore(m_folder); }
    std::shared_ptr<const UsageSnapshot> usage() const override { return snapshot; }
    QList<WaitTotal> waitsToday() const override { return waits; }

    std::shared_ptr<const UsageSnapshot> snapshot;
    QList<WaitTotal> waits;

private:
    QString m_folder;
};

// A fixed zone keeps day keys and midnights the same whatever zone the machine runs in.
const Calendar newYork(QTimeZone("America/New_York"));

// Project p gets 1000 * (p + 1) in its first figure and cost / (p + 1) as its cost, so project-00
// carries the full cost and later ones less. With two projects and a cost of 3 they cost 3 and
// 1.5, and the day 4.5, not 3.
DayAggregate record(const QString& key, int projects, double cost)
{
    QHash<UsageKey, TokenUsage> usage;
    for (int p = 0; p < projects; ++p)
        usage.insert({QStringLiteral("project-%1").arg(p, 2, 10, QChar(u'0')), "claude", "opus"}, {1000 * (p + 1), 10, 0, 0, cost / (p + 1)});
    return DayAggregate(key, usage, {}, true);
}

// One entry only, so the day's total is exactly the given cost, under a project name that record()
// never produces.
std::shared_ptr<const UsageSnapshot> live(const QString& day, double cost)
{
    auto s = std::make_shared<UsageSnapshot>();
    s->day = day;
    s->byKey.insert({"live", "claude", "opus"}, {500, 0, 0, 0, cost});
    return s;
}

// Waits until the view shows what its latest load read.
void settle(HistoryView& view)
{
    // The wait runs the event loop, which lets the load deliver its result. On a timeout the
    // ASSERT leaves only this helper: the failure is recorded and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isLoading(); }, 10000));
}

class HistoryViewFixture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Set before any widget exists, so each view is built under the motion setting of this
        // run.
        fixViewEnvironment(GetParam());
        source = std::make_unique<FakeSource>(home.file("history"));
        environment.calendar = [] { return newYork; };
        // Captures the fixture, not the time, so a test that assigns now moves the clock of a view
        // already open.
        environment.now = [this] { return now; };
        // Plays the save dialog: it notes the file name offered and answers with picked, where an
        // empty optional means the user cancelled.
        environment.pickFile = [this](QWidget*, const QString& name) -> std::optional<QString> {
            proposed = name;
            return picked;
        };
        environment.writeCsv = [](const QString& path, const QList<DayAggregate>& days, QString* error) {
            return CSVExporter::write(path, days, error);
        };
    }
    // Counts calendar days back from the current value of now. At the starting time key(20) is 16
    // December 2025; once a test moves now, the same call names a later day.
    QString key(int daysAgo) const { return newYork.dayKey(newYork.addingDays(now, -daysAgo)); }
    void store(const DayAggregate& r) { ASSERT_TRUE(source->history().write(r)); }

    TempHome home;
    std::unique_ptr<FakeSource> source;
    // Eight in the evening in New York on 5 January is already one in the morning of 6 January in
    // UTC, so a day worked out in UTC would come out wrong here.
    QDateTime now = newYork.startOfDay(QDate(2026, 1, 5)).addSecs(20 * 3600);
    HistoryView::Environment environment;
    std::optional<QString> proposed;
    std::optional<QString> picked;
};

TEST_P(HistoryViewFixture, ShowsStoredDaysWithTodayLiveAndSkipsBrokenFiles)
{
    store(record(key(20), 16, 120));
    store(record(key(9), 2, 3));
    store(record(key(1), 1, 99.99));
    // Days 5 and 3 lie inside the month, so either file would add a day to the list below if it
    // were accepted.
    home.write("history/" + key(5) + ".json", "{ not a record");
    // A file whose record names another day (today) is not taken for either.
    DayAggregate misplaced = record(key(0), 1, 500);
    home.write("history/" + key(3) + ".json", *misplaced.encoded());
    store(record(key(0), 1, 7)); // today's stored record, replaced by the live one
    source->snapshot = live(key(0), 2.5);
    source->waits = {{"claude · web", 90}};

    HistoryView view(source.get(), environment);
    view.resize(760, 620);
    view.show();
    settle(view);
    ASSERT_TRUE(view.model());
    EXPECT_EQ(view.range(), HistoryRange::month);
    EXPECT_EQ(view.model()->axisDays.size(), 30);
    QStringList days;
    for (const auto& d : view.model()->days)
        days.append(d.day);
    // Oldest first, and only days that have a record: the axis spans 30 days, the list holds four.
    EXPECT_EQ(days, QStringList({key(20), key(9), key(1), key(0)}));
    ASSERT_EQ(view.charts().size(), 3); // the live waits bring the third chart
    const auto& costBars = view.charts()[0]->scene().bars;
    // A set, because the question is how many days have bars, not how many bars there are.
    QSet<QDateTime> barDays;
    for (const auto& b : costBars)
        barDays.insert(b.day);
    EXPECT_EQ(barDays.size(), 4);
    EXPECT_TRUE(barDays.contains(view.model()->today));
    EXPECT_DOUBLE_EQ(view.model()->cost.dayTotals.value(view.model()->today), 2.5);
    // Sixteen projects stored: fifteen listed.
    ASSERT_TRUE(view.projectTable());
    EXPECT_EQ(view.projectTable()->rowCount(), 15);
    // Each stored record has a project-00 at its full cost: 120 + 3 + 99.99 = 222.99, shown in
    // whole dollars. The live snapshot adds nothing to it, being under another project.
    EXPECT_EQ(view.projectTable()->rowTexts(0)[1], "$223"); // 120, 3 and 99.99

    // The file names don't carry the motion setting, so only one of the two runs saves them.
    if (GetParam()) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            Theme::setWindowScheme(&view, scheme);
            view.load();
            settle(view);
            saveToGallery(renderWidget(&view, 2), QStringLiteral("history-window-") + schemeName(scheme));
        }
    }

    view.rangePicker()->setFocus();
    QTest::mouseClick(view.rangePicker()->segments()[0], Qt::LeftButton);
    settle(view);
    EXPECT_EQ(view.range(), HistoryRange::week);
    EXPECT_EQ(view.model()->axisDays.size(), 7);
    QStringList weekDays;
    for (const auto& d : view.model()->days)
        weekDays.append(d.day);
    // Seven days reach back to key(6), so the records of 9 and 20 days ago drop out.
    EXPECT_EQ(weekDays, QStringList({key(1), key(0)}));
}

// Scrolling moves the charts under a still pointer: the hover and its card
// go with the chart under it now, not with the one that was.
TEST_P(HistoryViewFixture, AScrollUnderAStillPointerTakesTheHoverToTheChartUnderIt)
{
    for (int i = 1; i < 7; ++i)
        store(record(key(i), 2, 10 + i));
    source->snapshot = live(key(0), 2.5);
    source->waits = {{"claude · web", 90}};
    HistoryView view(source.get(), environment);
    view.resize(760, 420); // short enough to scroll
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle(view);
    ASSERT_EQ(view.charts().size(), 3);
    HistoryBarChart* tokens = view.charts()[1];
    HistoryBarChart* waits = view.charts()[2];
    QScrollBar* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // The pointer on the tokens chart's plot: its card shows.
    const HistoryPlot plot = tokens->plot();
    // The x of today is measured from the left edge of the plot's frame, hence the sum; 3 more
    // pixels step off the exact edge.
    const QPoint point(int(plot.frame.left() + *plot.x(tokens->scene().today)) + 3, int(plot.frame.center().y()));
    QCursor::setPos(tokens->mapToGlobal(point));
    // Called directly so that the hover starts here without waiting for a mouse event. The cursor
    // is moved as well, since the checks after the scroll go by its real position.
    tokens->follow(point);
    ASSERT_NE(tokens->card(), nullptr);

    // Scrolled by the distance between the two charts: the waits chart is
    // under the pointer now, and only it shows a card.
    const int distance = waits->mapTo(&view, QPoint()).y() - tokens->mapTo(&view, QPoint()).y();
    // A scroll bar clamps its value: without this room the charts would stop short and the checks
    // below would test another position.
    ASSERT_LE(bar->value() + distance, bar->maximum());
    bar->setValue(bar->value() + distance);
    QApplication::processEvents();
    EXPECT_EQ(waits->mapToGlobal(point), QCursor::pos());
    EXPECT_EQ(tokens->card(), nullptr);
    EXPECT_NE(waits->card(), nullptr);

    // Scrolled back up past it: over no chart's plot, no card anywhere.
    bar->setValue(0);
    QApplication::processEvents();
    for (HistoryBarChart* chart : view.charts()) {
        // A chart the pointer is over after this scroll may rightly show a card, so it is left
        // out.
        if (!chart->rect().contains(chart->mapFromGlobal(QCursor::pos()))) {
            EXPECT_EQ(chart->card(), nullptr);
        }
    }
}

TEST_P(HistoryViewFixture, ExportsTheShownRecordsUnderTheirDays)
{
    for (const int ago : {27, 12, 2})
        store(record(key(ago), 2, 4));
    HistoryView view(source.get(), environment);
    settle(view);

    picked.reset(); // cancelled: nothing written, nothing shown
    view.exportCsv();
    // The name takes the first and last day that have records, 9 December and 3 January, not the
    // ends of the 30-day range.
    EXPECT_EQ(proposed, "pomarel-usage-" + key(27) + "-" + key(2) + ".csv");
    EXPECT_FALSE(view.exportError());

    // A plain file sits where the path needs a folder, so the write fails whatever rights the user
    // has.
    picked = home.file("nowhere/at/all/out.csv");
    QFile::remove(home.file("nowhere"));
    home.write("nowhere", "a file where a folder should be");
    view.exportCsv();
    ASSERT_TRUE(view.exportError());
    EXPECT_FALSE(view.exportError()->isEmpty());
    picked.reset();
    view.exportCsv();
    EXPECT_TRUE(view.exportError()); // a cancel leaves the note

    picked = home.file("out.csv");
    view.exportCsv();
    // A successful export clears the note that the failed one left.
    EXPECT_FALSE(view.exportError());
    QFile out(*picked);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), CSVExporter::csv(view.model()->days).toUtf8());
}

TEST_P(HistoryViewFixture, EmptyHistoryShowsItsEmptyState)
{
    HistoryView view(source.get(), environment);
    settle(view);
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_EQ(view.totalsText(), "$0.00 · 0 tokens");
    EXPECT_TRUE(view.charts().isEmpty());
    view.exportCsv();
    // Without records there is no first or last day to name, so only the dashes remain. The dialog
    // is still asked.
    EXPECT_EQ(proposed, "pomarel-usage--.csv");

    // The column is centred in the space under the header, its message
    // right under its title, at every window size.
    view.show();
    for (const QSize size : {QSize(760, 620), QSize(620, 480), QSize(1100, 900)}) {
        view.resize(size);
        settle(view);
        PanelEmptyState* empty = view.emptyState();
        const QWidget* space = empty->parentWidget();
        // Moved into the parent's coordinates, so both centres below are measured from the same
        // origin.
        const QRect column(empty->mapTo(space, QPoint()), empty->size());
        // Integer centres of odd and even sizes can differ by a pixel.
        EXPECT_LE(std::abs(column.center().x() - space->rect().center().x()), 1) << size.width();
        EXPECT_LE(std::abs(column.center().y() - space->rect().center().y()), 1) << size.height();
        EXPECT_LE(column.width(), 340);
        const int gap = empty->message()->geometry().top() - empty->title()->geometry().bottom();
        EXPECT_LE(gap, 12) << size.width();
    }
}

TEST_P(HistoryViewFixture, AfterMidnightYesterdaysLiveFiguresAreNotToday)
{
    store(record(key(1), 1, 5));
    source->snapshot = live(key(0), 3);
    HistoryView view(source.get(), environment);
    settle(view);
    EXPECT_DOUBLE_EQ(view.model()->cost.dayTotals.value(view.model()->today), 3);

    // Midnight passes; the monitor still holds the old day's snapshot.
    now = newYork.startOfDay(QDate(2026, 1, 6)).addSecs(60);
    view.reloadIfDayChanged();
    settle(view);
    EXPECT_EQ(view.model()->today, newYork.startOfDay(QDate(2026, 1, 6)));
    EXPECT_EQ(view.model()->cost.dayTotals.value(view.model()->today, 0), 0);
    // Yesterday's live figures are not counted a second time either.
    EXPECT_EQ(view.model()->cost.total(), 5);

    // The new day's first snapshot arrives: the view takes it at once.
    source->snapshot = live(newYork.dayKey(now), 1);
    Q_EMIT source->usageChanged();
    settle(view);
    EXPECT_DOUBLE_EQ(view.model()->cost.dayTotals.value(view.model()->today), 1);
}

// A new user's first days: costs under a cent, a few tokens, seconds waited.
// Every value-axis label of the window is a text of its own.
TEST_P(HistoryViewFixture, TinyFiguresGetValueAxisLabelsOfTheirOwn)
{
    store(DayAggregate(key(2), {{{"shop", "claude", "haiku"}, {3, 1, 0, 0, 0.0004}}}, {}, true));
    auto today = std::make_shared<UsageSnapshot>();
    today->day = key(0);
    today->byKey.insert({"shop", "claude", "haiku"}, {2, 1, 0, 0, 0.003});
    source->snapshot = today;
    source->waits = {{"claude · shop", 20}};
    HistoryView view(source.get(), environment);
    view.resize(760, 620);
    view.show();
    settle(view);
    ASSERT_EQ(view.charts().size(), 3);
    // The largest values are a cost of 0.003, a day of 3 + 1 = 4 tokens and a wait of 20 seconds;
    // the top marks of $0.01, 4 and 1m cover them.
    const QList<QStringList> expected {{"$0", "$0.01"}, {"0", "1", "2", "3", "4"}, {"0", "1m"}};
    for (int i = 0; i < 3; ++i) {
        const HistoryBarChart* chart = view.charts()[i];
        QStringList texts;
        for (const double mark : chart->valueTicks())
            texts.append(chart->scene().yLabel(mark));
        EXPECT_EQ(texts, expected[i]) << chart->scene().title.toStdString();
    }
    // The tallest bar stands inside the plot, below the top mark.
    const HistoryBarChart* cost = view.charts()[0];
    // The last bar is today's, 0.003 against 0.0004 two days before. With a cent as the top mark
    // it has to end well below the frame's top.
    const auto tallest = cost->barRect(int(cost->scene().bars.size()) - 1);
    ASSERT_TRUE(tallest);
    EXPECT_GT(tallest->top(), cost->plot().frame.top());
    saveToGallery(renderWidget(&view, 2),
        QStringLiteral("history-window-tiny-figures-") + (GetParam() ? "reduce-motion" : "motion"));
}

TEST_P(HistoryViewFixture, ShowBringsTheSameWindowBackAndAReopenedOneStartsAtThirtyDays)
{
    HistoryWindowController controller(source.get(), environment, nullptr);
    controller.show();
    QWidget* first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->minimumSize(), QSize(620, 480));
    // A range other than the default marks this view, so the next show() reveals whether it was
    // kept or rebuilt.
    controller.view()->setRange(HistoryRange::quarter);
    settle(*controller.view());
    controller.show();
    EXPECT_EQ(controller.window(), first);
    EXPECT_EQ(controller.view()->range(), HistoryRange::quarter);
    first->close();
    // Deferred deletion waits for an event loop, which a test body doesn't run; sending those
    // events now destroys the closed window. The pointer first must not be used after this.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(controller.window());
    controller.show();
    EXPECT_EQ(controller.view()->range(), HistoryRange::month);
}

// The parameter is the reduce-motion setting, and the generator puts it in the test name, so a
// failure tells which run it came from.
INSTANTIATE_TEST_SUITE_P(Motion, HistoryViewFixture, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace
