#include "Model/HistoryChartScene.h"

#include "Model/HistoryAxis.h"
#include "Model/HistoryDayLabel.h"
#include "Model/HistoryFormat.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>

namespace pomarel {

namespace {

constexpr int toneCount = 6;
// About four marks on a value axis.
constexpr int valueTickCount = 4;
// Cost labels show cents at most.
constexpr int centsPerDollar = 100;

// This file's texts, translated under the context "HistoryChartScene".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(HistoryChartScene)
};

QString dayLabel(const QMap<QDateTime, QString>& texts, const QDateTime& day)
{
    return texts.value(day);
}

// What every scene of the model shares.
HistoryChartScene frame(const HistoryModel& model, HistoryChartKind kind, const QMap<QDateTime, QString>& dayText)
{
    HistoryChartScene scene;
    scene.kind = kind;
    scene.range = model.range;
    scene.today = model.today;
    scene.domain = model.domain;
    scene.todayEndsAtEdge = model.range != HistoryRange::week;
    for (const QDateTime& tick : model.ticks) {
        if (scene.todayEndsAtEdge && tick == model.today)
            continue;
        scene.tickDates.append(tick.addSecs(12 * 3600));
    }
    scene.dayText = dayText;
    for (const QDateTime& day : model.axisDays)
        scene.reading.dayLabels.append(dayLabel(dayText, day));
    return scene;
}

double largestPoint(const QList<HistoryChartReading::Series>& series)
{
    double most = 0;
    for (const auto& s : series)
        for (const auto& p : s.points)
            most = std::max(most, p.value);
    return most;
}

QString summary(const HistoryChartScene& scene, const std::function<QString(double)>& format)
{
    std::optional<std::pair<QString, QString>> peak;
    if (const auto day = scene.series.peakDay())
        peak = std::pair {format(scene.series.dayTotals.value(*day)), dayLabel(scene.dayText, *day)};
    std::optional<std::pair<QString, QString>> largest;
    if (!scene.series.legend.isEmpty())
        largest = std::pair {scene.series.legend.first().name, format(scene.series.total(0))};
    return HistoryChartReading::summaryText(scene.range, scene.total, peak, largest);
}

HistoryChartScene stacked(const HistoryModel& model, HistoryChartKind kind, const QString& title,
    const StackedSeries& series, const QString& valueLabel, std::function<QString(double)> yLabel,
    int yParts, std::function<QString(double)> format, const QMap<QDateTime, QString>& dayText)
{
    HistoryChartScene scene = frame(model, kind, dayText);
    scene.title = title;
    scene.series = series;
    scene.total = format(series.total());
    scene.valueLabel = valueLabel;
    scene.yLabel = std::move(yLabel);
    scene.yTicks = [yParts](double largest) { return HistoryAxis::valueTicks(largest, valueTickCount, yParts); };
    scene.format = format;
    scene.marksSeries = true;
    scene.bars.reserve(series.segments.size());
    for (const StackedSeries::Segment& s : series.segments) {
        const StackedSeries::LegendItem item = series.legend.value(s.index);
        scene.bars.append({s.day, s.index, s.start, s.start + s.value, ChartColor::forLegend(s.index, item.isOther),
            s.isTop, item.name, format(s.value), dayLabel(dayText, s.day)});
    }
    for (int i = 0; i < series.legend.size(); ++i) {
        const StackedSeries::LegendItem& item = series.legend[i];
        scene.legend.append({i, item.name, ChartColor::forLegend(i, item.isOther)});
        HistoryChartReading::Series points {item.name, {}};
        for (const QDateTime& day : model.axisDays) {
            const double value = series.slices.value(day).value(i, 0);
            const QString label = dayLabel(dayText, day);
            points.points.append({label, value, item.name + QStringLiteral(", ") + format(value) + QStringLiteral(", ") + label});
        }
        scene.reading.series.append(std::move(points));
    }
    scene.reading.title = title;
    scene.reading.maxValue = largestPoint(scene.reading.series);
    scene.reading.summary = summary(scene, format);
    return scene;
}

HistoryChartScene waitsScene(const HistoryModel& model, const QMap<QDateTime, QString>& dayText)
{
    HistoryChartScene scene = frame(model, HistoryChartKind::waits, dayText);
    const StackedSeries& series = model.waits;
    scene.title = Tr::tr("Hours agents waited for you");
    scene.series = series;
    scene.format = [](double seconds) { return HistoryFormat::duration(seconds); };
    scene.total = scene.format(model.totals.waited);
    scene.valueLabel = Tr::tr("Hours");
    scene.yLabel = [](double hours) { return HistoryFormat::axisHours(hours); };
    // Under an hour the axis counts whole minutes; from an hour up it shows
    // hours with two decimals.
    scene.yTicks = [](double largest) {
        return HistoryAxis::valueTicks(largest, valueTickCount, largest > 1 ? 100 : 60);
    };
    scene.marksSeries = false;
    HistoryChartReading::Series points {scene.title, {}};
    for (const QDateTime& day : model.axisDays) {
        const double seconds = series.dayTotals.value(day, 0);
        const QString label = dayLabel(dayText, day);
        if (seconds > 0)
            scene.bars.append({day, 0, 0, seconds / 3600, {ChartColor::Kind::wait, 0}, true, scene.title,
                scene.format(seconds), label});
        QString text = label + QStringLiteral(": ") + scene.format(seconds);
        if (const auto entries = series.entries(day); !entries.isEmpty()) {
            QStringList parts;
            for (const auto& e : entries)
                parts.append(e.name + u' ' + scene.format(e.value));
            text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')';
        }
        points.points.append({label, seconds / 3600, text});
    }
    scene.reading.series.append(std::move(points));
    scene.reading.title = scene.title;
    scene.reading.maxValue = largestPoint(scene.reading.series);
    scene.reading.summary = summary(scene, scene.format);
    return scene;
}

} // namespace

ChartColor ChartColor::forLegend(int index, bool isOther)
{
    if (isOther)
        return {Kind::other, 0};
    return {Kind::tone, ((index % toneCount) + toneCount) % toneCount};
}

QString HistoryBar::id() const
{
    return StackedSeries::Segment {day, slice, 0, 0, false}.id();
}

HistoryChartScene::Set HistoryChartScene::scenes(const HistoryModel& model, const Calendar& calendar, const QLocale& locale)
{
    QMap<QDateTime, QString> dayText;
    const QString format = HistoryDayLabel::reducedFormat(locale, true, true);
    for (const QDateTime& day : model.axisDays)
        dayText.insert(day, locale.toString(calendar.date(day), format));

    Set set {stacked(model, HistoryChartKind::cost, Tr::tr("Cost per day (API prices)"), model.cost, Tr::tr("Cost"),
                 [](double v) { return HistoryFormat::axisDollars(v); }, centsPerDollar,
                 [](double v) { return HistoryFormat::dollars(v); }, dayText),
        stacked(model, HistoryChartKind::tokens, Tr::tr("Tokens per day by model"), model.tokens, Tr::tr("Tokens"),
            [](double v) { return HistoryFormat::axisTokens(v); }, 1, [](double v) { return HistoryFormat::tokens(v); },
            dayText),
        std::nullopt};
    const bool waited = std::any_of(
        model.days.cbegin(), model.days.cend(), [](const DayAggregate& day) { return day.waitTotalSec > 0; });
    if (waited)
        set.waits = waitsScene(model, dayText);
    return set;
}

std::optional<HistoryTooltipContent> HistoryChartScene::tooltip(const QDateTime& day) const
{
    const QList<StackedSeries::Entry> entries = series.entries(day);
    if (entries.isEmpty())
        return std::nullopt;
    HistoryTooltipContent content {day, format(series.dayTotals.value(day, 0)), {}};
    for (int i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::optional<ChartColor> color;
        if (marksSeries)
            color = ChartColor::forLegend(e.index, e.isOther);
        content.rows.append({i, e.name, format(e.value), color});
    }
    return content;
}

} // namespace pomarel
