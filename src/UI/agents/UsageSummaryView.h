#pragma once

#include "Model/CodexLimits.h"
#include "Model/UsageSnapshot.h"
#include "Services/Usage/QuotaForecaster.h"
#include "UI/kit/Theme.h"

#include <QDateTime>
#include <QWidget>
#include <optional>

namespace pomarel {

class LimitGauge;

// Today's token usage in at most two lines: Claude Code's tokens with their
// cost at API list prices and the spend rate of the last 30 minutes, and
// Codex's tokens; then one gauge per Codex rate-limit window, how full it is
// and how soon it fills at the current pace (orange when nearly full or full
// within the hour). The gauges stand side by side where they fit, else one
// under the other. Figures that are not real numbers are left out.
class UsageSummaryView : public QWidget {
    Q_OBJECT
public:
    UsageSummaryView(const UsageSnapshot& usage, bool showForecasts, const QDateTime& now, QWidget* parent = nullptr);

    // Whether a snapshot has anything for the summary: tokens of Claude Code
    // or Codex today, or a Codex rate-limit reading.
    static bool hasUsage(const UsageSnapshot& usage);
    // An amount in dollars: "$%.0f" from 100 up, "$%.2f" below; nothing when
    // it is not a real amount.
    static std::optional<QString> dollars(double amount);
    // A window's name: "Codex week", "Codex 5h", "Codex 90m".
    static QString windowName(const CodexLimits::Window& window);
    // The totals line as one text (empty when it is not shown).
    QString totalsText() const;
    // The Claude spend rate text ("$1.20/h"); none when not shown.
    std::optional<QString> rateText() const { return m_rate; }
    // The gauges of the arrangement shown.
    QList<LimitGauge*> gauges() const;
    bool gaugesSideBySide() const { return m_sideBySide; }

    struct Gauge {
        QString label;
        CodexLimits::Window window;
        std::optional<QuotaForecaster::LimitForecast> forecast;
    };
    // The gauges of a reading, primary then secondary, each when present.
    static QList<Gauge> gauges(const UsageSnapshot& usage, bool showForecasts, const QDateTime& now);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QString m_totals;
    std::optional<QString> m_rate;
    QWidget* m_sideways = nullptr;
    QWidget* m_stacked = nullptr;
    bool m_sideBySide = true;
};

// One Codex rate-limit window: its name, a meter, the percent used and, when
// it fills within the forecast, "full in ~…". One element for assistive
// technologies; its tooltip says when the window resets and how the forecast
// was made.
class LimitGauge : public QWidget {
    Q_OBJECT
public:
    LimitGauge(const UsageSummaryView::Gauge& gauge, bool fixed, QWidget* parent = nullptr);

    // The percent as shown ("79%"); "—" for a figure that is not a real percent.
    static QString percentText(double usedPercent);
    // The seconds of a forecast that fills the window, when it is a real time.
    static std::optional<qint64> fullIn(const std::optional<QuotaForecaster::LimitForecast>& forecast);
    static DynamicColor tint(const CodexLimits::Window& window,
        const std::optional<QuotaForecaster::LimitForecast>& forecast);
    static QString help(const CodexLimits::Window& window,
        const std::optional<QuotaForecaster::LimitForecast>& forecast);

    // "full in ~59m", or empty.
    QString forecastText() const { return m_forecast; }
    DynamicColor meterTint() const { return m_tint; }
    // Everything the gauge says, as one text.
    QString spokenText() const;

private:
    QString m_label;
    QString m_percent;
    QString m_forecast;
    DynamicColor m_tint;
};

} // namespace pomarel
