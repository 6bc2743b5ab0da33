/*
 * Turns a usage snapshot into a line of token totals and a set of rate-limit gauges. The
 * constructor does all the reading: it writes the totals, then asks the static gauges() for the
 * data of each window and builds a LimitGauge from it twice, once for the row and once for the
 * stack. After that the content stays as built, and resizing only lets arrange() choose which of
 * the two copies is visible. In a LimitGauge the tint and the "full in" text both go through
 * fullIn(), so they follow the same forecast.
 */
#include "UI/agents/UsageSummaryView.h"

#include "UI/kit/DisplayText.h"
#include "Model/Formatters.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/RowAccessibility.h"
#include "UI/kit/ThemeLabel.h"
#include "Shared/ShortTime.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

// Beyond any real spend: left out rather than shown.
constexpr double amountLimit = 1e12;

ThemeLabel* text(const QString& words, const DynamicColor& color, bool whole = true)
{
    auto* label = new ThemeLabel(words, Typography::meta(), color);
    label->setFixedToIdeal(whole);
    return label;
}

QWidget* row(QHBoxLayout*& layout, int spacing)
{
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_TranslucentBackground);
    layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

} // namespace

// ---- UsageSummaryView ---------------------------------------------------

bool UsageSummaryView::hasUsage(const UsageSnapshot& usage)
{
    return usage.claudeTotal.tokens() > 0 || usage.codexTokens > 0 || usage.codexLimits.has_value();
}

std::optional<QString> UsageSummaryView::dollars(double amount)
{
    // NaN fails both comparisons, so it needs the finite test of its own. From 100 up the cents
    // are dropped: 99.5 keeps two decimals, 250 has none.
    if (!std::isfinite(amount) || amount < 0 || amount >= amountLimit)
        return std::nullopt;
    return u'$' + Formatters::fixed(amount, amount >= 100 ? 0 : 2);
}

QString UsageSummaryView::windowName(const CodexLimits::Window& window)
{
    const int minutes = window.windowMinutes;
    // The week is tested before the hours because 10080 also divides by 60 and would otherwise
    // read "Codex 168h". With 300 minutes the result is "Codex 5h", while 90 leaves a remainder of
    // 30 and stays in minutes.
    if (minutes == 10080)
        return tr("Codex week");
    if (minutes % 60 == 0)
        return tr("Codex %1h").arg(minutes / 60);
    return tr("Codex %1m").arg(minutes);
}

QList<UsageSummaryView::Gauge> UsageSummaryView::gauges(
    const UsageSnapshot& usage, bool showForecasts, const QDateTime& now)
{
    QList<Gauge> gauges;
    if (!usage.codexLimits)
        return gauges;
    using QuotaForecaster::Window;
    // Each window travels with the enum value that tells the forecaster which one to work out from
    // the shared samples.
    for (const auto& [window, which] : {std::pair(usage.codexLimits->primary, Window::primary),
             std::pair(usage.codexLimits->secondary, Window::secondary)}) {
        if (!window)
            continue;
        std::optional<QuotaForecaster::LimitForecast> forecast;
        if (showForecasts)
            forecast = QuotaForecaster::codexForecast(usage.codexLimitSamples, which, now);
        gauges.append({windowName(*window), *window, forecast});
    }
    return gauges;
}

UsageSummaryView::UsageSummaryView(
    const UsageSnapshot& usage, bool showForecasts, const QDateTime& now, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    const qint64 claude = usage.claudeTotal.tokens();
    if (claude > 0 || usage.codexTokens > 0) {
        QHBoxLayout* line = nullptr;
        QWidget* totals = row(line, 12);
        QStringList said;
        if (claude >= 1) {
            QHBoxLayout* group = nullptr;
            QWidget* claudeGroup = row(group, 6);
            group->addWidget(text(QStringLiteral("Claude"), Palette::muted));
            QString figures = Formatters::tokens(claude);
            if (const auto cost = dollars(usage.claudeTotal.cost))
                figures += QStringLiteral(" · ≈ ") + *cost;
            group->addWidget(text(figures, Palette::ink2));
            said << QStringLiteral("Claude ") + figures;
            if (showForecasts) {
                const double rate = QuotaForecaster::claudeRate(usage.claudeRecent, now).total;
                const auto perHour = dollars(rate);
                // dollars() has already ruled out rates that are not real amounts; the 0.01 floor
                // keeps a rate such as 0.004 from showing as "$0.00/h".
                if (perHour && rate >= 0.01) {
                    m_rate = tr("%1/h").arg(*perHour);
                    ThemeLabel* rateLabel = text(*m_rate, Palette::muted);
                    rateLabel->setToolTip(DisplayText::tooltip(tr("Claude spend rate over the last 30 minutes")));
                    group->addWidget(rateLabel);
                    said.last() += u' ' + *m_rate;
                }
            }
            claudeGroup->setToolTip(DisplayText::tooltip(tr("Token counts from Claude Code transcripts, priced at "
                                                            "API list prices. A Claude subscription is not billed "
                                                            "per token.")));
            line->addWidget(claudeGroup);
        }
        if (usage.codexTokens >= 1) {
            QHBoxLayout* group = nullptr;
            QWidget* codexGroup = row(group, 6);
            group->addWidget(text(QStringLiteral("Codex"), Palette::muted));
            group->addWidget(text(Formatters::tokens(usage.codexTokens), Palette::ink2));
            line->addWidget(codexGroup);
            said << QStringLiteral("Codex ") + Formatters::tokens(usage.codexTokens);
        }
        line->addStretch(1);
        m_totals = said.join(QStringLiteral("  "));
        column->addWidget(totals);
    }

    const QList<Gauge> all = gauges(usage, showForecasts, now);
    if (!all.isEmpty()) {
        QHBoxLayout* sideways = nullptr;
        // Both arrangements get gauges of their own, because a widget can have only one parent at
        // a time; switching is then a matter of visibility.
        m_sideways = row(sideways, 12);
        auto* stacked = new QWidget;
        stacked->setAttribute(Qt::WA_TranslucentBackground);
        auto* stack = new QVBoxLayout(stacked);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        m_stacked = stacked;
        for (const Gauge& gauge : all) {
            sideways->addWidget(new LimitGauge(gauge, true), 0, Qt::AlignVCenter);
            stack->addWidget(new LimitGauge(gauge, false));
        }
        sideways->addStretch(1);
        // The side-by-side row never holds the view wider than it is given:
        // where it does not fit, the stacked gauges show instead.
        m_sideways->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(m_sideways);
        column->addWidget(m_stacked);
        arrange();
    }
}

QString UsageSummaryView::totalsText() const
{
    return m_totals;
}

QList<LimitGauge*> UsageSummaryView::gauges() const
{
    // Both pointers stay null when the snapshot had no windows, hence the empty list.
    QWidget* shown = m_sideBySide ? m_sideways : m_stacked;
    return shown ? shown->findChildren<LimitGauge*>(Qt::FindDirectChildrenOnly) : QList<LimitGauge*> {};
}

void UsageSummaryView::arrange()
{
    if (!m_sideways)
        return;
    // Side by side when they fit at their natural width, else stacked.
    int natural = 0;
    // The width is summed from the gauges, and the 12 added below must match the spacing given to
    // the row in the constructor. Gauges of 150 and 170 need 150 + 170 + 12 = 332, so a view 331
    // wide stacks them.
    const QList<LimitGauge*> fixed = m_sideways->findChildren<LimitGauge*>(Qt::FindDirectChildrenOnly);
    for (LimitGauge* gauge : fixed)
        natural += gauge->sizeHint().width();
    natural += 12 * int(std::max<qsizetype>(0, fixed.size() - 1));
    // A width of zero or less sets no limit and picks the row.
    const bool sideBySide = width() <= 0 || natural <= width();
    // Nothing to do when the choice is unchanged and exactly one copy is hidden. On the first run
    // both have the same hidden state, so the call goes on and sets them even though m_sideBySide
    // already starts as true.
    if (sideBySide == m_sideBySide && m_sideways->isHidden() != m_stacked->isHidden())
        return;
    m_sideBySide = sideBySide;
    m_sideways->setVisible(sideBySide);
    m_stacked->setVisible(!sideBySide);
}

void UsageSummaryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

// ---- LimitGauge ---------------------------------------------------------

QString LimitGauge::percentText(double usedPercent)
{
    // Figures that truncated() rejects, and those beyond a million either way, become a dash;
    // exactly 1000000 still shows.
    const auto whole = Formatters::truncated(usedPercent);
    if (!whole || *whole < -1000000 || *whole > 1000000)
        return QString(QChar(0x2014));
    return Formatters::percent(double(*whole), 0);
}

std::optional<qint64> LimitGauge::fullIn(const std::optional<QuotaForecaster::LimitForecast>& forecast)
{
    // A forecast that the reset comes first has no fill time, so it yields nothing here and only
    // the tooltip mentions it.
    if (!forecast || forecast->kind != QuotaForecaster::LimitForecast::Kind::limitIn)
        return std::nullopt;
    return Formatters::truncated(forecast->seconds);
}

DynamicColor LimitGauge::tint(
    const CodexLimits::Window& window, const std::optional<QuotaForecaster::LimitForecast>& forecast)
{
    // Infinity would pass the 80 test, so only finite readings count. A window at 40 percent with
    // 3000 seconds left is orange through its forecast; at exactly 3600 seconds it stays muted.
    const bool nearlyFull = std::isfinite(window.usedPercent) && window.usedPercent >= 80;
    const auto seconds = fullIn(forecast);
    return nearlyFull || (seconds && *seconds < 3600) ? Palette::orange : Palette::muted;
}

QString LimitGauge::help(
    const CodexLimits::Window& window, const std::optional<QuotaForecaster::LimitForecast>& forecast)
{
    QStringList lines;
    if (window.resetsAt && window.resetsAt->isValid()) {
        const QLocale locale;
        const QDateTime at = window.resetsAt->toLocalTime();
        lines.append(tr("Resets %1")
                         .arg(locale.toString(at.date(), QLocale::ShortFormat) + u' ' + ShortTime::of(at, locale)));
    }
    if (forecast) {
        lines.append(forecast->kind == QuotaForecaster::LimitForecast::Kind::resetsFirst
                ? tr("At the current pace it resets before it fills up.")
                : tr("At the pace of the last 30 minutes."));
    }
    return lines.join(u'\n');
}

LimitGauge::LimitGauge(const UsageSummaryView::Gauge& gauge, bool fixed, QWidget* parent)
    : QWidget(parent)
    , m_label(gauge.label)
    , m_percent(percentText(gauge.window.usedPercent))
    , m_tint(tint(gauge.window, gauge.forecast))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // In the row a gauge holds its natural width, which arrange() relies on when it measures; in
    // the stack it may be given less.
    setSizePolicy(fixed ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(text(m_label, Palette::muted), 0, Qt::AlignVCenter);
    const double used = gauge.window.usedPercent;
    // The meter takes a fraction, so 79 becomes 0.79, and a reading that is not finite draws as 0.
    line->addWidget(new MeterBar(std::isfinite(used) ? used / 100 : 0, m_tint, 54), 0, Qt::AlignVCenter);
    line->addWidget(text(m_percent, Palette::ink2), 0, Qt::AlignVCenter);
    if (const auto seconds = fullIn(gauge.forecast)) {
        m_forecast = tr("full in ~%1").arg(Formatters::uptime(*seconds));
        // Cut at its end when space runs short, unless the gauge keeps its size.
        ThemeLabel* forecast = text(m_forecast, *seconds < 3600 ? Palette::orange : Palette::muted, fixed);
        // Lets the layout squeeze this label below its text width; the stretch of 1 gives it the
        // spare room.
        if (!fixed)
            forecast->setMinimumWidth(0);
        line->addWidget(forecast, fixed ? 0 : 1, Qt::AlignVCenter);
    }
    if (!fixed)
        line->addStretch(0);
    setToolTip(DisplayText::tooltip(help(gauge.window, gauge.forecast)));
    RowAccessibility accessibility;
    // spokenText() reads m_forecast, so this has to come after the forecast text is set.
    accessibility.label = spokenText();
    RowAccessibility::apply(this, accessibility);
}

QString LimitGauge::spokenText() const
{
    QStringList parts {m_label, m_percent};
    if (!m_forecast.isEmpty())
        parts.append(m_forecast);
    return parts.join(QStringLiteral(", "));
}

} // namespace pomarel
