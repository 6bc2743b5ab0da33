/*
 * Builds the strip below the panel's tabs and keeps it in step with the monitor, the settings and
 * the tab in front. The constructor lays out the parts that need no panel and wires the buttons
 * and shortcuts; install adds the rest: the leading status line, the recent-actions hook and the
 * following of the tab. Signals drive the later changes. As they tell only of changes, their
 * handlers are also run once by hand during set-up.
 */
#include "UI/panel/PanelFooter.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/agents/AgentKeyHints.h"
#include "UI/agents/AgentsFooterMessage.h"
#include "UI/agents/AgentsTab.h"
#include "UI/agents/WaitSummaryView.h"
#include "UI/kit/QuietButton.h"
#include "UI/kit/SymbolView.h"
#include "UI/kit/Theme.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelView.h"
#include "UI/tabkit/UpdatedTime.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>

namespace pomarel {

// Both pointers may be null: without a monitor the cup stays hidden, without settings the history
// button stays shown.
PanelFooter::PanelFooter(PortMonitor* monitor, AppSettings* settings, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_appSettings(settings)
    , m_row(new QHBoxLayout(this))
    , m_cup(new SymbolView(QStringLiteral("cup.and.saucer.fill"), Typography::glyphLarge(), Palette::muted))
    , m_hints(new AgentKeyHints)
    , m_history(QuietButton::iconButton(QStringLiteral("chart.bar.xaxis"), tr("Usage history")))
    , m_recent(QuietButton::iconButton(QStringLiteral("clock.arrow.circlepath"), tr("Recent actions")))
    , m_settings(QuietButton::iconButton(QStringLiteral("gearshape"), tr("Settings")))
    , m_quit(QuietButton::textButton(tr("Quit")))
{
    setFont(Typography::small());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_row->setContentsMargins(12, 4, 12, 4);
    m_row->setSpacing(8);
    // The leading view goes first, at index 0 (setLeading).
    const QString awake = tr("Keeping the computer awake while an agent works");
    m_cup->setToolTip(awake);
    m_cup->setAccessibleName(awake);
    m_row->addWidget(m_cup, 0, Qt::AlignVCenter);
    // The flexible space, at least 4 pt; the key hints give way before the
    // leading line when the width runs short.
    m_row->addSpacing(4);
    m_row->addStretch(1);
    m_row->addWidget(m_hints, 0, Qt::AlignVCenter);
    auto* icons = new QHBoxLayout;
    icons->setSpacing(2);
    for (QuietButton* button : {m_history, m_recent, m_settings})
        icons->addWidget(button, 0, Qt::AlignVCenter);
    m_row->addLayout(icons);
    m_row->addWidget(m_quit, 0, Qt::AlignVCenter);
    // An explicit hide keeps the hints out of sight when the footer itself is shown, until
    // setShowsKeyHints(true).
    m_hints->hide();

    connect(m_history, &QAbstractButton::clicked, this, &PanelFooter::openHistory);
    // The lambda reads showRecent at the click, not now: install replaces the hook after this
    // connection is made.
    connect(m_recent, &QAbstractButton::clicked, this, [this] { showRecent(); });
    connect(m_settings, &QAbstractButton::clicked, this, &PanelFooter::openSettings);
    // Calling an empty std::function throws, and the class gives quit no default, so it is filled
    // here. The button and Ctrl+Q both read the member when they fire, so a function set later
    // serves both.
    quit = [] { QCoreApplication::quit(); };
    connect(m_quit, &QAbstractButton::clicked, this, [this] { quit(); });
    // The shortcuts act while the panel's window (either presentation) is
    // the active one, wherever the focus is inside it.
    auto* settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    settingsKey->setContext(Qt::WindowShortcut);
    connect(settingsKey, &QShortcut::activated, this, &PanelFooter::openSettings);
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quitKey->setContext(Qt::WindowShortcut);
    connect(quitKey, &QShortcut::activated, this, [this] { quit(); });

    if (m_monitor)
        connect(m_monitor, &PortMonitor::isKeepingAwakeChanged, this, &PanelFooter::updateKeepAwake);
    if (m_appSettings)
        connect(m_appSettings, &AppSettings::historyEnabledChanged, this, &PanelFooter::updateHistory);
    updateKeepAwake();
    updateHistory();
}

PanelFooter* PanelFooter::install(PanelView& panel, PortMonitor& monitor, AppSettings* settings, AgentsTab* agents)
{
    auto* footer = new PanelFooter(&monitor, settings);
    // showRecent is a plain function that Qt does not disconnect when the panel goes, so it holds
    // a guarded pointer.
    QPointer<PanelView> owner(&panel);
    footer->showRecent = [owner] {
        if (owner)
            owner->requestRecent();
    };
    // The Ports tab's line: the time of the last full refresh.
    auto* updated = new ThemeLabel({}, Typography::small(), Palette::muted);
    updated->setFixedToIdeal(true);
    updated->setTicking(true);
    auto showUpdated = [updated, &monitor] { updated->setText(UpdatedTime::text(monitor.lastUpdated())); };
    connect(&monitor, &PortMonitor::lastUpdatedChanged, updated, showUpdated);
    showUpdated();

    // Stays null without an Agents tab; the time of the last refresh then shows on every tab.
    AgentsFooterMessage* message = nullptr;
    if (agents) {
        QPointer<AgentsTab> tab(agents);
        message = new AgentsFooterMessage(monitor, settings, [tab] {
            if (tab)
                tab->setFilter(std::nullopt);
        });
        // Reads tab and monitor afresh on each call, so the three signals below can share it. It
        // also tells the key hints whether a filter is set.
        auto refresh = [message, footer, tab, &monitor] {
            if (!tab)
                return;
            message->setState(tab->filter(), tab->plan().hiddenCount, monitor.waits(), monitor.lastUpdated());
            footer->setFiltered(tab->filter().has_value());
        };
        connect(agents, &AgentsTab::planChanged, message, refresh);
        connect(&monitor, &PortMonitor::waitsChanged, message, refresh);
        connect(&monitor, &PortMonitor::lastUpdatedChanged, message, refresh);
        refresh();
    }
    // setLeading takes a single widget, so both lines sit in one container and followTab shows one
    // of them at a time.
    auto* leading = new QWidget;
    leading->setAttribute(Qt::WA_TranslucentBackground);
    leading->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto* slot = new QHBoxLayout(leading);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    slot->addWidget(updated, 0, Qt::AlignVCenter);
    if (message)
        slot->addWidget(message, 0, Qt::AlignVCenter);
    footer->setLeading(leading);

    auto followTab = [footer, updated, message](PanelTab tab) {
        // On the Agents tab with a message this is true: the time hides and the message shows. On
        // the same tab without a message it is false and the time stays.
        const bool onAgents = tab == PanelTab::agents && message;
        updated->setVisible(!onAgents);
        if (message) {
            message->setVisible(onAgents);
            // Details left open would still be open when the message shows again.
            if (!onAgents)
                message->waitSummary()->setShowsDetails(false);
        }
        // Depends on the tab alone, so the hints show on the Agents tab even when there is no
        // message.
        footer->setShowsKeyHints(tab == PanelTab::agents);
    };
    connect(&panel, &PanelView::tabChanged, footer, followTab);
    followTab(panel.tab());
    // The panel deletes any footer it had, sets this one to its own width and becomes its parent
    // through the layout.
    panel.setFooter(footer);
    return footer;
}

// Null just removes the current view. The new view must not be the one already set, because that
// one is deleted. deleteLater lets the old view finish an event that may have led here.
void PanelFooter::setLeading(QWidget* leading)
{
    if (m_leading)
        m_leading->deleteLater();
    m_leading = leading;
    if (leading)
        m_row->insertWidget(0, leading, 0, Qt::AlignVCenter);
}

void PanelFooter::setShowsKeyHints(bool shows)
{
    m_hints->setVisible(shows);
}

void PanelFooter::setFiltered(bool filtered)
{
    m_hints->setFiltered(filtered);
}

// Resolved against this widget at each call, so no stored colour can go stale.
QColor PanelFooter::foreground() const
{
    return Palette::muted.resolve(this);
}

void PanelFooter::updateKeepAwake()
{
    // The guarded pointer reads as null once the monitor is deleted, which counts as not keeping
    // awake.
    m_cup->setVisible(m_monitor && m_monitor->isKeepingAwake());
}

void PanelFooter::updateHistory()
{
    m_history->setVisible(!m_appSettings || m_appSettings->historyEnabled());
}

void PanelFooter::openHistory()
{
    // The history window stays in front when the panel closes after this.
    if (PanelStatusButton::forgetHandBack)
        PanelStatusButton::forgetHandBack();
    Q_EMIT historyRequested();
}

// As in openHistory, the hand-back is forgotten before the signal, because a listener may close
// the panel while handling it. The hook may be empty, hence the check.
void PanelFooter::openSettings()
{
    if (PanelStatusButton::forgetHandBack)
        PanelStatusButton::forgetHandBack();
    Q_EMIT settingsRequested();
}

void PanelFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The fill comes first, as it would otherwise cover the line.
    painter.fillRect(rect(), Palette::footer.resolve(this));
    // The hairline over the top edge.
    painter.fillRect(QRectF(0, 0, width(), 1), Palette::raised.resolve(this));
}

} // namespace pomarel
