/*
 * Shows a PortMonitor's agents as a list that can be searched, filtered and driven from the
 * keyboard. Changes to the agents, waits, filter, query or collapsed groups lead to rebuild, which
 * computes an AgentListPlan and lays out views from it; state changes and a 15-second clock only
 * refresh the existing rows. The query lives in the PanelView when there is one and in the tab
 * otherwise. The selection is an item id and no input to the plan, so moving it just lays the list
 * out again. Stopping an agent goes through a panel confirmation that is tracked by its id.
 */
#include "UI/AgentsTab.h"

#include "Services/AppSettings.h"
#include "Services/PortMonitor.h"
#include "UI/AgentGroupHeader.h"
#include "UI/AgentRowView.h"
#include "UI/AgentsHeader.h"
#include "UI/ClearScrollArea.h"
#include "UI/FadeIn.h"
#include "UI/ListKeyboard.h"
#include "UI/ListSelection.h"
#include "UI/PanelEmptyState.h"
#include "UI/PanelView.h"
#include "UI/ScrollFade.h"
#include "UI/SearchField.h"
#include "UI/SearchFieldHandle.h"
#include "UI/SearchTextField.h"
#include "UI/SectionLabel.h"
#include "UI/Theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pomarel {

namespace {

// The box becomes the view's parent through its layout, so retiring the box also removes the view
// inside it.
QWidget* padded(QWidget* view, int left, int top, int right, int bottom)
{
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(view);
    return box;
}

} // namespace

AgentsTab::AgentsTab(PortMonitor& monitor, AppSettings* settings, PanelView* panel, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_panel(panel)
    , m_header(new AgentsHeader)
    , m_handle(new SearchFieldHandle(this))
    , m_search(new SearchField(tr("Search agents, projects, branches…"), m_handle))
    , m_searchRow(new QWidget)
    , m_scroll(new ClearScrollArea)
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_header);
    m_searchRow->setAttribute(Qt::WA_TranslucentBackground);
    auto* searchLayout = new QVBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(12, 0, 12, 8);
    searchLayout->addWidget(m_search);
    stack->addWidget(m_searchRow);

    m_listLayout->setContentsMargins(0, 4, 0, 24);
    m_listLayout->setSpacing(0);
    m_scroll->setContent(m_list);
    stack->addWidget(m_scroll, 1);
    m_fade = new ScrollFade(m_scroll);

    m_search->submit = [this] { openSelected(); };
    m_search->move = [this](int offset) { moveSelection(offset); };
    // False tells the field that Escape had nothing to clear.
    m_search->escape = [this] { return canClearFromSearch() && clear(); };
    connect(m_search, &SearchField::queryEdited, this, &AgentsTab::setQuery);
    connect(m_search, &SearchField::focusChanged, this, &AgentsTab::updateSearchRow);
    m_keyboard = new ListKeyboard(this, m_scroll, m_search, m_handle,
        {
            [this](int offset) { moveSelection(offset); },
            [this] { return openSelected(); },
            [this] { return clear(); },
            [this] {
                // Set before updateSearchRow, because showsSearch may keep the row hidden while
                // agents wait unless a search was asked for.
                m_searchRequested = true;
                updateSearchRow();
            },
            [this] { return query(); },
            [this](const QString& text) { setQuery(text); },
        });
    // Installed after the list keyboard's, so it sees keys first: a held
    // Return opens once, not once per repeat.
    m_scroll->installEventFilter(this);
    setFocusProxy(m_scroll);

    connect(m_header, &AgentsHeader::filterChanged, this, [this](std::optional<AgentFilter> filter) {
        // A report of the filter already in place costs no rebuild.
        if (filter != m_filter) {
            m_filter = filter;
            rebuild();
        }
    });
    connect(&m_monitor, &PortMonitor::agentsChanged, this, [this] {
        dropStalePendingStop();
        rebuild();
    });
    connect(&m_monitor, &PortMonitor::waitsChanged, this, &AgentsTab::rebuild);
    connect(&m_monitor, &PortMonitor::agentStatesChanged, this, &AgentsTab::refreshRows);
    if (m_panel) {
        connect(m_panel, &PanelView::agentQueryChanged, this, [this](const QString& text) {
            m_search->setQuery(text);
            rebuild();
        });
        connect(m_panel, &PanelView::resetRequested, this, &AgentsTab::reset);
        connect(m_panel, &PanelView::handlesKeysChanged, this, &AgentsTab::setHandlesKeys);
        // The signal tells of later changes only, so the present value is applied once by hand.
        setHandlesKeys(m_panel->handlesKeys());
    }
    // Waits and ages count up while the tab shows.
    m_clock.setInterval(15000);
    connect(&m_clock, &QTimer::timeout, this, &AgentsTab::refreshRows);
    m_clock.start();
    // Creates the first plan; showsSearch, openSelected and moveSelection rely on m_plan being set
    // from here on.
    rebuild();
}

AgentsTab::~AgentsTab() = default;

QString AgentsTab::sectionText(const AgentSectionTitle& title)
{
    switch (title.kind) {
    case AgentSectionTitle::Kind::filtered:
        // Any filter other than working gets the idle title.
        return title.filter == AgentFilter::working ? tr("Working · filtered") : tr("Idle · filtered");
    case AgentSectionTitle::Kind::otherAgents:
        return tr("Other agents");
    case AgentSectionTitle::Kind::working:
        return tr("Working");
    case AgentSectionTitle::Kind::idle:
        return tr("Idle");
    case AgentSectionTitle::Kind::byProject:
        return tr("By project");
    }
    return {};
}

// With a panel the tab's own copy is ignored, although setQuery still writes it.
QString AgentsTab::query() const
{
    return m_panel ? m_panel->agentQuery() : m_ownQuery;
}

// The check for an unchanged text ends the round trip when the field or the panel reports back
// what is already in place. With a panel the rebuild comes from the agentQueryChanged handler;
// without one it is done here.
void AgentsTab::setQuery(const QString& text)
{
    if (text == query())
        return;
    m_ownQuery = text;
    m_search->setQuery(text);
    if (m_panel)
        m_panel->setAgentQuery(text); // reports back through agentQueryChanged
    else
        rebuild();
}

QWidget* AgentsTab::list() const
{
    return m_scroll;
}

// The row hides only while an agent waits, the query is empty, no search was asked for and the
// field has no focus. With counts.waiting at 2 and nothing typed it is hidden; the first letter
// makes query() non-empty and brings it up.
bool AgentsTab::showsSearch() const
{
    return m_plan->counts.waiting == 0 || !query().isEmpty() || m_searchRequested || m_search->isFocused();
}

// Leaves out m_searchRequested, which clear() does count: a search row that is open but unused
// gives Escape nothing to clear from inside the field.
bool AgentsTab::canClearFromSearch() const
{
    return !query().isEmpty() || m_filter || m_selection;
}

void AgentsTab::updateSearchRow()
{
    const bool shows = showsSearch();
    // Fades only on the change from hidden to shown. This method runs after each rebuild and on
    // focus changes, so without the isHidden() test the fade would start over while the row is
    // already up.
    if (shows && m_searchRow->isHidden() && m_listShown)
        fadeIn(m_searchRow, Motion::fade);
    m_searchRow->setVisible(shows);
}

void AgentsTab::setHandlesKeys(bool handles)
{
    m_keyboard->setEnabled(handles);
    m_search->setEnabled(handles);
    // A tab that is not visible leaves the focus alone; showEvent gives it to the list once the
    // tab appears.
    if (handles && isVisible())
        m_keyboard->focusList();
}

void AgentsTab::setFilter(std::optional<AgentFilter> filter)
{
    m_header->setFilter(filter); // reports back through filterChanged
}

void AgentsTab::toggleGroup(const QString& project)
{
    // remove() returns true when the project was in the set, so one call both tests for it and
    // expands the group; otherwise the project is added and the group collapses.
    if (!m_collapsed.remove(project))
        m_collapsed.insert(project);
    rebuild();
}

bool AgentsTab::handlesKeys() const
{
    return !m_panel || m_panel->handlesKeys();
}

// The plan is replaced first, because the header counts, the list and the search row are all
// derived from it. Pointers and references into the old plan end here.
void AgentsTab::rebuild()
{
    m_plan = std::make_unique<AgentListPlan>(
        m_monitor.displayedAgents(), m_monitor.waits().starts(), m_filter, query(), m_collapsed);
    m_header->setCounts(m_plan->counts);
    rebuildList();
    updateSearchRow();
}

// Rows are matched by member: take() moves a reused view out of m_rows and into kept, so what is
// left in m_rows at the end belongs to agents no longer listed. If rows 1, 2 and 3 were shown and
// the plan holds 2, 3 and 4, then 2 and 3 are reused, 4 is created and 1 is retired.
void AgentsTab::rebuildList()
{
    // Take every view out of the list; agent rows are kept for reuse (their
    // hover state stays), titles and group headers are made afresh.
    // Views that go are deleted from the event loop: the click that caused
    // this (a group header's) may still be on its way through one of them.
    auto retire = [](QWidget* view) {
        view->hide();
        view->deleteLater();
    };
    // Deleting a layout item leaves its widget alive as a child of m_list, which is what lets rows
    // be reused.
    while (QLayoutItem* item = m_listLayout->takeAt(0))
        delete item;
    for (QWidget* view : std::as_const(m_transient))
        retire(view);
    m_transient.clear();
    if (m_empty)
        retire(m_empty);
    m_empty = nullptr;

    QHash<AgentController::Member, AgentRowView*> kept;
    if (m_plan->items.isEmpty()) {
        const AgentCounts& c = m_plan->counts;
        // Counts of 0, 0 and 0 mean there are no agents; with 2 working and no items in the plan,
        // the text is "No matches" instead.
        const bool none = c.waiting + c.working + c.idle == 0;
        m_empty = new PanelEmptyState(QStringLiteral("sparkles"), none ? tr("No agents running") : tr("No matches"));
        m_listLayout->addWidget(m_empty, 1);
    }
    for (const AgentListItem& item : std::as_const(m_plan->items)) {
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content)) {
            const AgentController::Member member = agent->row.member();
            AgentRowView* view = m_rows.take(member);
            if (!view) {
                view = new AgentRowView(m_monitor, m_settings);
                // A row that joins a list already on screen fades in.
                if (m_listShown)
                    fadeIn(view, Motion::fade);
                view->requestStop = [this](const PendingAgentStop& stop) { requestStop(stop); };
                connect(view, &AgentRowView::clicked, this, [this] { m_keyboard->focusList(); });
            }
            const auto start = m_plan->waitStarts.constFind(member);
            view->setEntry(agent->row, agent->role, agent->indented, m_selection == item.id,
                start == m_plan->waitStarts.cend() ? std::nullopt : std::optional<QDateTime>(*start));
            kept.insert(member, view);
            // Gap under the row: 8 pixels for the lead, 4 for a waiting row. Other roles get 0,
            // and then no spacer is added.
            const int below = agent->role == AgentRole::lead ? 8 : agent->role == AgentRole::waiting ? 4 : 0;
            m_listLayout->addWidget(view);
            if (below > 0)
                m_listLayout->addSpacing(below);
        } else if (const auto* section = std::get_if<AgentListItem::Section>(&item.content)) {
            auto* label = new SectionLabel(sectionText(section->title), section->showsColumns,
                section->showsColumns ? std::optional<ColumnTotals>(m_plan->totals) : std::nullopt);
            QWidget* box = padded(label, 12, 8, 12, 4);
            m_transient.append(box);
            m_listLayout->addWidget(box);
        } else if (const auto* group = std::get_if<AgentListItem::Group>(&item.content)) {
            // Copied for the click handler, since the group belongs to a plan that the rebuild in
            // toggleGroup replaces.
            const QString project = group->summary.project;
            auto* header = new AgentGroupHeader(group->summary, [this, project] { toggleGroup(project); });
            m_transient.append(header);
            m_listLayout->addWidget(header);
        }
    }
    // The empty state already takes the spare height; without it, a stretch keeps the rows at the
    // top.
    if (!m_empty)
        m_listLayout->addStretch(1);
    // Rows whose agents left the list.
    for (AgentRowView* gone : std::as_const(m_rows))
        retire(gone);
    m_rows = kept;
    // Set at the end, so the rows of the first build appear without a fade and later newcomers get
    // one.
    m_listShown = true;
    m_fade->setVisible(!m_empty);
    m_fade->raise();
}

void AgentsTab::refreshRows()
{
    for (AgentRowView* view : std::as_const(m_rows))
        view->refresh();
}

AgentRowView* AgentsTab::rowView(const AgentController::Member& member) const
{
    return m_rows.value(member);
}

// Returns the views in layout order. Spacers and the stretch are layout items without a widget and
// are left out.
QList<QWidget*> AgentsTab::listViews() const
{
    QList<QWidget*> views;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        if (QWidget* w = m_listLayout->itemAt(i)->widget())
            views.append(w);
    }
    return views;
}

void AgentsTab::moveSelection(int offset)
{
    m_selection = ListSelection::move(m_plan->selectableIDs(), m_selection, offset);
    // The rows redraw their selected look from the plan.
    rebuildList();
    scrollToSelection();
    // A screen reader hears the newly selected agent.
    if (m_selection && QAccessible::isActive()) {
        // Only an id that stands for an agent has a row to announce.
        if (const auto* member = m_selection->agentMember()) {
            if (AgentRowView* view = rowView(*member)) {
                QAccessibleEvent event(view, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

void AgentsTab::scrollToSelection()
{
    if (!m_selection)
        return;
    if (const auto* member = m_selection->agentMember()) {
        if (AgentRowView* view = rowView(*member))
            m_scroll->ensureWidgetVisible(view, 0, 0);
    }
}

// Falls back to the plan's lead only when the selection gives no agent in the plan. A selected
// agent without a terminal returns false rather than opening the lead, and false tells the caller
// that nothing was opened.
bool AgentsTab::openSelected()
{
    std::optional<AgentRow> target;
    if (m_selection)
        target = m_plan->agent(*m_selection);
    if (!target) {
        if (const auto lead = m_plan->leadID())
            target = m_plan->agent(*lead);
    }
    if (!target || !target->terminal)
        return false;
    m_monitor.jumpToTerminal(*target);
    return true;
}

// Returns false when there was nothing to clear. A search request alone counts here, so the search
// row it opened can be put away again.
bool AgentsTab::clear()
{
    if (query().isEmpty() && !m_filter && !m_selection && !m_searchRequested)
        return false;
    m_selection.reset();
    m_searchRequested = false;
    setQuery({});
    setFilter(std::nullopt);
    // Needed when only the selection or the search request was set: the query and filter are then
    // unchanged and bring no rebuild of their own.
    rebuild();
    m_keyboard->focusList();
    return true;
}

// Dismisses a confirmation only if its id is the one recorded by requestStop, so one raised
// elsewhere stays up. The rebuild is queued on this object, and Qt drops it if the tab is
// destroyed first.
void AgentsTab::reset()
{
    m_selection.reset();
    m_searchRequested = false;
    m_filter.reset();
    {
        // m_filter is already clear, so the header is brought in line without reporting back
        // through filterChanged.
        const QSignalBlocker quiet(m_header);
        m_header->setFilter(std::nullopt);
    }
    // A stop confirmation does not outlive the panel's showing.
    if (m_panel && m_pendingId && m_panel->confirmation() && m_panel->confirmation()->id == *m_pendingId)
        m_panel->dismissConfirmation();
    m_pendingId.reset();
    m_pendingMember.reset();
    // Redrawn from the event loop: the panel may be closing for good.
    QMetaObject::invokeMethod(this, &AgentsTab::rebuild, Qt::QueuedConnection);
    if (m_search->isFocused())
        m_keyboard->focusList();
}

// The action keeps a copy of the row, looks the agent up again by member once the user confirms,
// and passes the monitor's current row to stop(). Without a panel there is nowhere to ask, so the
// request is dropped.
void AgentsTab::requestStop(const PendingAgentStop& stop)
{
    if (!m_panel)
        return;
    Confirmation confirmation;
    confirmation.title = tr("Stop %1?").arg(stop.agent.label());
    confirmation.message = stop.message();
    // The stop is for the process the user saw (pid and start second): when
    // it has gone by the time the user confirms, nothing is signalled, and the
    // monitor checks the start second again right before the signal.
    QPointer<AgentsTab> self(this);
    const AgentRow agent = stop.agent;
    confirmation.action = [self, agent] {
        if (!self)
            return;
        for (const AgentRow& current : self->m_monitor.agents()) {
            if (current.member() == agent.member()) {
                self->m_monitor.stop(current, false);
                return;
            }
        }
    };
    // The id is read before the move below hands the confirmation over.
    m_pendingId = confirmation.id;
    m_pendingMember = stop.agent.member();
    m_panel->confirm(std::move(confirmation));
}

// Comparing ids matters because the panel may by now show a different confirmation; the remembered
// member then no longer counts as pending.
std::optional<AgentController::Member> AgentsTab::pendingStop() const
{
    if (!m_panel || !m_pendingId || !m_panel->confirmation() || m_panel->confirmation()->id != *m_pendingId)
        return std::nullopt;
    return m_pendingMember;
}

void AgentsTab::dropStalePendingStop()
{
    // A value here also means m_panel is set, which the dismissal below relies on.
    const auto member = pendingStop();
    if (!member)
        return;
    for (const AgentRow& current : m_monitor.agents()) {
        if (current.member() == *member)
            return;
    }
    // The agent the confirmation is about has ended.
    m_panel->dismissConfirmation();
    m_pendingId.reset();
    m_pendingMember.reset();
}

bool AgentsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The first press is no auto-repeat and passes on to the list keyboard; returning true
        // swallows the repeats.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->isAutoRepeat())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AgentsTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_keyboard->focusList();
    // Brings waits and ages up to date at once instead of at the next tick, which can be 15
    // seconds away.
    refreshRows();
}

} // namespace pomarel
