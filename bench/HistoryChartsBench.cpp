// Cost of the usage history on the main thread, for the largest range:
// - building the model and the three chart scenes from 90 days of records of
//   50 projects × 10 models (45,000 usage rows);
// - one paint of the cost, tokens and waits charts at 2× (640 × 132 pt each);
// - as the peer in the same run, decoding those 90 day records from their
//   JSON text, which every load of the window does first.
// Each should stay well under one frame (16 ms); the ratios to the peer are
// printed.

#include "Model/DayAggregate.h"
#include "Model/HistoryChartScene.h"
#include "Model/HistoryModel.h"
#include "QtBenchmarkMain.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryHoverState.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

using namespace pomarel;

namespace {

// The zone is fixed so that the day boundaries, and with them the fixture's day keys, do not
// depend on the machine's own time zone.
const Calendar kCalendar(QTimeZone("America/New_York"));

QDateTime now()
{
    // A fixed instant, 15:00 on a day without a clock change, so each run builds the same days
    // whatever the real date.
    return kCalendar.startOfDay(QDate(2026, 1, 5)).addSecs(15 * 3600);
}

QList<DayAggregate> records()
{
    QList<DayAggregate> days;
    // The fixed seed and the wrapping 32-bit arithmetic give the same figures in every run. The
    // low eight bits are dropped because they repeat soonest in such a generator. Each result lies
    // in 0 to 999: the first call turns seed 7 into 1025555898, shifted to 4006077, so it returns
    // 77 and the first row's input is 7700.
    quint32 seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % 1000;
    };
    // Oldest day first: 89 days back is 8 October 2025 and 0 is the day of now(). The span crosses
    // the end of daylight saving time, so the days are stepped through the calendar.
    for (int d = 89; d >= 0; --d) {
        DayAggregate day;
        day.day = kCalendar.dayKey(kCalendar.addingDays(now(), -d));
        for (int p = 0; p < 50; ++p) {
            for (int m = 0; m < 10; ++m) {
                DayAggregate::Usage u;
                u.project = QStringLiteral("project-%1").arg(p);
                u.agent = QStringLiteral("claude");
                u.model = QStringLiteral("model-%1").arg(m);
                u.input = next() * 100;
                u.output = next() * 30;
                u.cacheRead = next() * 500;
                u.costUSD = next() / 300.0;
                day.usage.append(u);
            }
        }
        QList<DayAggregate::Wait> waits;
        for (int w = 0; w < 8; ++w)
            waits.append({QStringLiteral("agent %1").arg(w), double(next())});
        day.setWaits(waits);
        days.append(day);
    }
    return days;
}

const QList<DayAggregate>& fixture()
{
    // Built on the first call and then shared, so the benchmarks work on the same records.
    static const QList<DayAggregate> days = records();
    return days;
}

double msPerRun(benchmark::State& state, std::chrono::steady_clock::duration total)
{
    return std::chrono::duration<double, std::milli>(total).count() / double(state.iterations());
}

// Mean milliseconds per iteration, kept for main to print. The library may call a benchmark
// several times with growing iteration counts; each call overwrites its figure, so the last one
// stands. A benchmark that is filtered out leaves 0.
double g_peer = 0, g_model = 0, g_paint = 0;

void BM_DecodeDayFiles(benchmark::State& state)
{
    // The texts are encoded before the clock starts, so that only decoding is measured.
    QList<QByteArray> texts;
    for (const DayAggregate& day : fixture())
        texts.append(*day.encoded());
    std::chrono::steady_clock::duration total {};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const QByteArray& text : texts)
            benchmark::DoNotOptimize(DayAggregate::decode(text));
        total += std::chrono::steady_clock::now() - start;
    }
    g_peer = msPerRun(state, total);
}

void BM_ModelAndScenes(benchmark::State& state)
{
    std::chrono::steady_clock::duration total {};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const HistoryModel model = HistoryModel::build(fixture(), HistoryRange::quarter, now(), "Other", kCalendar);
        benchmark::DoNotOptimize(HistoryChartScene::scenes(model, kCalendar));
        total += std::chrono::steady_clock::now() - start;
    }
    g_model = msPerRun(state, total);
}

void BM_PaintThreeChartsAt2x(benchmark::State& state)
{
    const HistoryModel model = HistoryModel::build(fixture(), HistoryRange::quarter, now(), "Other", kCalendar);
    const auto scenes = HistoryChartScene::scenes(model, kCalendar);
    QWidget sheet;
    Theme::setWindowScheme(&sheet, ColorScheme::dark);
    HistoryHoverState hover;
    auto* column = new QVBoxLayout(&sheet);
    // The layout makes the sheet the parent of each chart, so the sheet deletes them. The waits
    // scene is dereferenced unchecked, which relies on the waits that records() gives every day.
    for (const HistoryChartScene* scene : {&scenes.cost, &scenes.tokens, &*scenes.waits}) {
        auto* chart = new HistoryBarChart(*scene, &hover);
        chart->setFixedSize(640, 132);
        column->addWidget(chart);
    }
    // Showing the sheet lays it out without putting a window on screen. This must come before its
    // size is read for the image.
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    QApplication::processEvents();
    // Twice the pixels with a ratio of 2 keeps the painting in logical units: a 640 by 132 chart
    // covers 1280 by 264 pixels.
    QImage image(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    std::chrono::steady_clock::duration total {};
    for (auto _ : state) {
        // Cleared outside the timed part, so each paint starts from an empty image and the
        // clearing is not counted.
        image.fill(Qt::transparent);
        const auto start = std::chrono::steady_clock::now();
        sheet.render(&image);
        total += std::chrono::steady_clock::now() - start;
    }
    g_paint = msPerRun(state, total);
}

BENCHMARK(BM_DecodeDayFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ModelAndScenes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PaintThreeChartsAt2x)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object exists, since Qt picks its platform then; a value from the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rc = bench::runWithQt<QApplication>(argc, argv);
    std::printf("decode 90 day files (peer): %.2f ms\n", g_peer);
    // The ratio prints as 0 when the peer did not run, which avoids a division by zero. A model
    // time of 4 ms would print as 25% of a frame.
    std::printf("model and scenes, 90 days x 50 projects x 10 models: %.2f ms (%.2f x the peer, %.0f%% of a 16 ms frame)\n",
        g_model, g_peer > 0 ? g_model / g_peer : 0, g_model / 16 * 100);
    std::printf("paint of the three charts at 2x: %.2f ms (%.2f x the peer, %.0f%% of a 16 ms frame)\n", g_paint,
        g_peer > 0 ? g_paint / g_peer : 0, g_paint / 16 * 100);
    return rc;
}
