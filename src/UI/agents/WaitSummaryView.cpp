/*
 * Shows how long agents waited for the user, with a popover for the detail and a button to jump to
 * the longest wait. Data comes in through setWaits(), which stores the snapshot, then refreshes
 * the summary text, the jump button and, if the popover exists, its list. Changes of the hot key
 * settings reach only the jump button, through rebuildJump(), which works from the stored
 * snapshot. The popover is made anew at each opening and tracked by a guarded pointer, so the view
 * copes with it being destroyed on its own.
 */
#include "UI/agents/WaitSummaryView.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/Formatters.h"
#include "UI/kit/KeyCap.h"
#include "UI/kit/LabelButton.h"
#include "UI/kit/Popover.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// A waited time as the footer shows it; nothing when it is not a real duration.
std::optional<QString> waitedText(double seconds)
{
    // Anything truncated() rejects gives no text, and each caller picks its own substitute: an
    // empty summary or a dash in the list.
    const auto whole = Formatters::truncated(seconds);
    return whole ? std::optional<QString>(Formatters::uptime(*whole)) : std::nullopt;
}

bool isQueued(const WaitSnapshot& waits, const ProcessKey& member)
{
    return std::any_of(
        waits.queue.cbegin(), waits.queue.cend(), [&](const WaitingAgent& agent) { return agent.member == member; });
}

// One agent's line in the popover: read as one item with its label and time,
// and reached by Tab so that the keyboard walks the list.
class WaitLine : public QWidget {
public:
    explicit WaitLine(const QString& spoken)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::TabFocus);
        FocusRing::showForKeyboardOnly(this);
        setAccessibleName(spoken);
        AccessibleRole::set(this, QAccessible::ListItem);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Only the focus ring is drawn here; the dot and the labels are child widgets that paint
        // themselves.
        if (!FocusRing::shown(this))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4), this);
    }
};

} // namespace

// ---- WaitSummaryView ----------------------------------------------------

WaitSummaryView::WaitSummaryView(PortMonitor& monitor, AppSettings* settings, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_text(new ThemeLabel({}, Typography::metaBold(), Palette::amberText))
    , m_summary(new LabelButton(m_text))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_text->setFixedToIdeal(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_summary, 0, Qt::AlignVCenter);
    m_summary->setToolTip(tr("Show each agent's wait"));
    connect(m_summary, &QAbstractButton::clicked, this, [this] { setShowsDetails(!showsDetails()); });
    // Without settings there is no hot key to follow, and the jump button keeps its arrow.
    if (m_settings) {
        connect(m_settings, &AppSettings::jumpHotKeyEnabledChanged, this, &WaitSummaryView::rebuildJump);
        connect(m_settings, &AppSettings::jumpHotKeyChanged, this, &WaitSummaryView::rebuildJump);
    }
}

WaitSummaryView::~WaitSummaryView()
{
    // The popover is released through the event loop rather than at once, so a handler of its own
    // that is still running can finish.
    if (m_popover)
        m_popover->deleteLater();
}

QString WaitSummaryView::summaryText(double totalToday)
{
    const auto waited = waitedText(totalToday);
    return waited ? tr("Waited for you today %1").arg(*waited) : QString();
}

QString WaitSummaryView::jumpHelp() const
{
    if (m_settings && m_settings->jumpHotKeyEnabled())
        return tr("Jump to the agent waiting longest (%1)").arg(m_settings->jumpHotKey().display());
    return tr("Jump to the agent waiting longest");
}

void WaitSummaryView::setWaits(const WaitSnapshot& waits)
{
    // Stored first, because rebuildJump() reads the queue from the member and not from the
    // argument.
    m_waits = waits;
    m_text->setText(summaryText(waits.totalToday()));
    m_summary->setAccessibleName(m_text->text());
    rebuildJump();
    if (WaitDetails* shown = details())
        shown->setWaits(waits);
}

void WaitSummaryView::rebuildJump()
{
    const bool shows = !m_waits.queue.isEmpty();
    const bool hotKey = m_settings && m_settings->jumpHotKeyEnabled();
    const QString key = hotKey ? m_settings->jumpHotKey().display() : QString();
    // The button is dropped only when nobody waits or its key text changed. With the same key and
    // a queue that is still filled, the existing button survives, so frequent updates do not take
    // away its focus or a press in progress.
    if (!shows || key != m_jumpKey) {
        delete m_jump;
        m_jump = nullptr;
    }
    m_jumpKey = key;
    if (shows && !m_jump) {
        QWidget* label = hotKey ? static_cast<QWidget*>(new KeyCap(key))
                                : new SymbolView(QStringLiteral("arrow.up.forward"), Typography::glyphLarge(),
                                    Palette::muted);
        m_jump = new LabelButton(label);
        // The click handler holds a guarded pointer, so a click after the monitor is gone does
        // nothing.
        QPointer<PortMonitor> monitor(&m_monitor);
        // Each click starts a jump of its own; its answer is not needed here.
        connect(m_jump, &QAbstractButton::clicked, this, [monitor] {
            if (monitor)
                monitor->jumpToLongestWaiting();
        });
        // The constructor installed a QHBoxLayout, which makes the cast valid; the base class has
        // no stretch or alignment arguments.
        static_cast<QHBoxLayout*>(layout())->addWidget(m_jump, 0, Qt::AlignVCenter);
    }
    if (m_jump)
        m_jump->setHelp(jumpHelp());
}

bool WaitSummaryView::showsDetails() const
{
    return m_popover && m_popover->isVisible();
}

WaitDetails* WaitSummaryView::details() const
{
    // m_popover is only ever set to a Popover, so the static cast holds; it is null again once
    // that widget is destroyed.
    return m_popover ? qobject_cast<WaitDetails*>(static_cast<Popover*>(m_popover.data())->content()) : nullptr;
}

void WaitSummaryView::setShowsDetails(bool shows)
{
    if (shows == showsDetails())
        return;
    // Getting here with shows false means the details are visible, so m_popover cannot be null.
    if (!shows) {
        m_popover->close();
        return;
    }
    auto* popover = new Popover(new WaitDetails(m_waits), m_summary);
    // Translated in the context of WaitDetails so that it shares the entry of the list's heading.
    popover->setAccessibleName(WaitDetails::tr("Waited today"));
    m_popover = popover;
    popover->open();
}

// ---- WaitDetails --------------------------------------------------------

WaitDetails::WaitDetails(const WaitSnapshot& waits, QWidget* parent)
    : QWidget(parent)
    , m_waits(waits)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(detailsWidth);
    auto* inset = new QVBoxLayout(this);
    inset->setContentsMargins(12, 12, 12, 12);
    inset->setSpacing(0);
    // Has to follow the creation of the layout, since rebuild() adds the body to layout().
    rebuild();
}

QList<WaitDetails::Row> WaitDetails::rows(const WaitSnapshot& waits)
{
    QList<std::pair<ProcessKey, WaitTotal>> entries;
    for (auto it = waits.today.cbegin(); it != waits.today.cend(); ++it)
        entries.append({it.key(), it.value()});
    // Longest first; a figure that is not a number goes last. Equal times keep
    // a steady order (by pid and start) so rows do not swap on each redraw.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const bool aReal = std::isfinite(a.second.seconds);
        const bool bReal = std::isfinite(b.second.seconds);
        // Numbers and non-numbers are separated before any comparison of times, because NaN
        // compares false both ways and would give std::sort an inconsistent order. Waits of 300,
        // NaN and 500 come out as 500, 300, NaN.
        if (aReal != bReal)
            return aReal;
        if (aReal && a.second.seconds != b.second.seconds)
            return a.second.seconds > b.second.seconds;
        // The start time tells apart two processes that had the same pid.
        return std::pair(a.first.pid, a.first.startSec) < std::pair(b.first.pid, b.first.startSec);
    });
    QList<Row> rows;
    for (const auto& [member, total] : entries)
        rows.append({member, total.label, waitedText(total.seconds).value_or(QString(QChar(0x2014))),
            isQueued(waits, member)});
    return rows;
}

void WaitDetails::setWaits(const WaitSnapshot& waits)
{
    // An unchanged snapshot keeps the widgets, as a rebuild would destroy the line that has
    // keyboard focus.
    if (waits == m_waits)
        return;
    m_waits = waits;
    rebuild();
}

void WaitDetails::rebuild()
{
    // The rows are made anew in a body of their own.
    delete m_body;
    m_body = new QWidget(this);
    m_body->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = new ThemeLabel(tr("Waited today"), Typography::heading(), Palette::ink);
    AccessibleRole::set(heading, QAccessible::Heading);
    column->addWidget(heading);
    m_rows = rows(m_waits);
    for (const Row& row : std::as_const(m_rows)) {
        // The dot's colour says nothing to a screen reader, so the waiting state is put into the
        // spoken text.
        auto* item = new WaitLine(row.waitingNow ? tr("%1, %2, waiting now").arg(row.label, row.time)
                                                 : tr("%1, %2").arg(row.label, row.time));
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(2, 1, 2, 1);
        line->addWidget(new StatusDot(row.waitingNow ? Palette::amber : Palette::line, false, 6), 0, Qt::AlignVCenter);
        auto* label = new ThemeLabel(row.label, Typography::body(), Palette::ink2);
        line->addWidget(label, 1, Qt::AlignVCenter);
        line->addSpacing(12);
        auto* time = new ThemeLabel(row.time, Typography::meta(), Palette::muted);
        time->setFixedToIdeal(true);
        line->addWidget(time, 0, Qt::AlignVCenter);
        column->addWidget(item);
    }
    layout()->addWidget(m_body);
    // Shown now, not when the event loop comes round, so the popover around
    // it is sized to the new rows at once.
    m_body->show();
}

} // namespace pomarel
