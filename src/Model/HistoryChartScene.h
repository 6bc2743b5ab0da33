#pragma once

#include "Model/HistoryChartReading.h"
#include "Model/HistoryModel.h"
#include "Model/HistoryRange.h"
#include "Model/StackedSeries.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

enum class HistoryChartKind { cost, tokens, waits };

// Which of the chart colours a piece is drawn in; the views resolve it in the
// theme. A series' colour is the same in its bars, legend and tooltip rows.
struct ChartColor {
    enum class Kind { tone, other, wait };
    Kind kind = Kind::tone;
    int tone = 0; // index into the six chart tones, for Kind::tone
    // The colour of legend index `index`: the remainder in Other, the others
    // in the tones by index, round the six.
    static ChartColor forLegend(int index, bool isOther);
    friend bool operator==(const ChartColor&, const ChartColor&) = default;
};

// One drawn piece of a stacked bar.
struct HistoryBar {
    QDateTime day;
    int slice = 0; // legend index
    double start = 0; // in the chart's value unit
    double end = 0;
    ChartColor color;
    bool isTop = false;
    QString seriesName;
    QString valueText;
    QString dayText;
    QString id() const;
    friend bool operator==(const HistoryBar&, const HistoryBar&) = default;
};

struct HistoryLegendItem {
    int id = 0; // legend index
    QString name;
    ChartColor color;
    friend bool operator==(const HistoryLegendItem&, const HistoryLegendItem&) = default;
};

// The breakdown of one day under the pointer.
struct HistoryTooltipContent {
    struct Row {
        int id = 0;
        QString name;
        QString value;
        std::optional<ChartColor> color; // none in a chart that does not colour its series
        friend bool operator==(const Row&, const Row&) = default;
    };
    QDateTime day;
    QString total;
    QList<Row> rows;
    friend bool operator==(const HistoryTooltipContent&, const HistoryTooltipContent&) = default;
};

// Everything one chart of the usage history draws, worked out once from the
// model: title, total, bars, legend, day labels, tooltips and the reading.
struct HistoryChartScene {
    HistoryChartKind kind = HistoryChartKind::cost;
    QString title;
    QString total;
    QList<HistoryLegendItem> legend; // empty for the waits
    HistoryRange range = HistoryRange::month;
    QDateTime today;
    HistoryModel::Domain domain;
    QList<QDateTime> tickDates; // where the day axis is labelled (noon of the day)
    bool todayEndsAtEdge = false; // today is labelled at the axis' end instead
    QList<HistoryBar> bars;
    HistoryChartReading reading;
    QString valueLabel;
    std::function<QString(double)> yLabel;
    // The value-axis marks for the largest day: steps that yLabel prints
    // exactly, each as a text of its own.
    std::function<QList<double>(double largest)> yTicks;
    StackedSeries series;
    std::function<QString(double)> format;
    QMap<QDateTime, QString> dayText;
    bool marksSeries = true;

    struct Set;
    static Set scenes(const HistoryModel& model, const Calendar& calendar = Calendar::current(),
        const QLocale& locale = QLocale());

    // The day's breakdown; nothing for a day without entries.
    std::optional<HistoryTooltipContent> tooltip(const QDateTime& day) const;
};

// The scenes of one model: cost, tokens and, when any time was waited, waits.
struct HistoryChartScene::Set {
    HistoryChartScene cost;
    HistoryChartScene tokens;
    std::optional<HistoryChartScene> waits;
};

} // namespace pomarel
