#include "UI/agents/AgentsTab.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/agents/AgentGroupHeader.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsHeader.h"
#include "UI/agents/TodaySection.h"
#include "Model/UsageSnapshot.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/kit/FadeIn.h"
#include "UI/tabkit/ListKeyboard.h"
#include "UI/tabkit/PanelTab.h"
#include "UI/kit/ListSelection.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/kit/ScrollFade.h"
#include "UI/tabkit/SearchField.h"
#include "UI/tabkit/SearchFieldHandle.h"
#include "UI/tabkit/SearchTextField.h"
#include "UI/tabkit/TabHost.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ViewTransition.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// How long the rows keep their order after a row's action.
constexpr int actionHoldMs = 1500;

QWidget* padded(QWidget* view, int left, int top, int right, int bottom, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(view);
    return box;
}

} // namespace

AgentsTab::AgentsTab(PortMonitor& monitor, AppSettings* settings, TabHost* host, QWidget* parent)
    : QWidget(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_host(host)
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
    m_search->escape = [this] { return canClearFromSearch() && clear(); };
    connect(m_search, &SearchField::queryEdited, this, &AgentsTab::setQuery);
    connect(m_search, &SearchField::focusChanged, this, &AgentsTab::updateSearchRow);
    m_keyboard = new ListKeyboard(this, m_scroll, m_search, m_handle,
        {
            [this](int offset) { moveSelection(offset); },
            [this] { return openSelected(); },
            [this] { return clear(); },
            [this] {
                m_searchRequested = true;
                updateSearchRow();
            },
            [this] { return query(); },
            [this](const QString& text) { setQuery(text); },
            [this] {
                const auto* member = m_selection ? m_selection->agentMember() : nullptr;
                AgentRowView* view = member ? rowView(*member) : nullptr;
                if (!view)
                    return false;
                view->showMenu(view->mapToGlobal(QPoint(24, std::min(view->height(), 32))), true);
                return true;
            },
        });
    m_scroll->viewport()->installEventFilter(this);
    setFocusProxy(m_scroll);
    m_scroll->setAccessibleName(title(PanelTab::agents));
    m_actionHold = new QTimer(this);
    m_actionHold->setSingleShot(true);
    m_actionHold->setInterval(actionHoldMs);
    connect(m_actionHold, &QTimer::timeout, this, [this] {
        if (!m_pointerInList)
            releaseOrder();
    });

    connect(m_header, &AgentsHeader::filterChanged, this, [this](std::optional<AgentFilter> filter) {
        if (filter != m_filter) {
            m_filter = filter;
            rebuild();
        }
    });
    connect(&m_monitor, &PortMonitor::agentsChanged, this, [this] {
        dropStalePendingStop();
        scheduleRebuild();
    });
    connect(&m_monitor, &PortMonitor::waitsChanged, this, &AgentsTab::scheduleRebuild);
    connect(&m_monitor, &PortMonitor::agentStatesChanged, this, &AgentsTab::refreshRows);
    // Today's usage: the Today block and the lead card's cost.
    connect(&m_monitor, &PortMonitor::usageChanged, this, [this] {
        if (!isVisible()) {
            m_stale = true;
            return;
        }
        updateToday();
        refreshRows();
    });
    if (m_settings)
        connect(m_settings, &AppSettings::budgetsChanged, this, [this] {
            if (isVisible())
                updateToday();
        });
    if (m_host)
        setHandlesKeys(m_host->handlesKeys());
    // Waits and ages count up while the tab shows.
    m_clock.setInterval(15000);
    connect(&m_clock, &QTimer::timeout, this, &AgentsTab::refreshRows);
    m_clock.start();
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &AgentsTab::catchUpInSight);
    connect(&m_scrollMotion, &MotionValue::changed, this,
        [this] { m_scroll->verticalScrollBar()->setValue(int(std::lround(m_scrollMotion.value()))); });
    // Planned when first shown.
    m_plan = std::make_unique<AgentListPlan>(QList<AgentRow>(), QHash<AgentController::Member, QDateTime>(),
        std::nullopt, QString(), QSet<QString>());
    m_stale = true;
}

AgentsTab::~AgentsTab() = default;

QString AgentsTab::sectionText(const AgentSectionTitle& title)
{
    switch (title.kind) {
    case AgentSectionTitle::Kind::filtered:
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

QString AgentsTab::query() const
{
    return m_host ? m_host->query(PanelTab::agents) : m_ownQuery;
}

void AgentsTab::setQuery(const QString& text)
{
    if (text == query())
        return;
    m_ownQuery = text;
    m_search->setQuery(text);
    if (m_host)
        m_host->setQuery(PanelTab::agents, text); // reports back through showQuery
    else
        rebuildIfShown();
}

void AgentsTab::showQuery(const QString& text)
{
    m_search->setQuery(text);
    rebuildIfShown();
}

QWidget* AgentsTab::list() const
{
    return m_scroll;
}

bool AgentsTab::showsSearch() const
{
    return m_plan->counts.waiting == 0 || !query().isEmpty() || m_searchRequested || m_search->isFocused();
}

bool AgentsTab::canClearFromSearch() const
{
    return !query().isEmpty() || m_filter || m_selection;
}

void AgentsTab::updateSearchRow()
{
    const bool shows = showsSearch();
    if (shows && m_searchRow->isHidden() && m_listShown)
        fadeIn(m_searchRow, Motion::fade);
    m_searchRow->setVisible(shows);
}

void AgentsTab::setHandlesKeys(bool handles)
{
    m_keyboard->setEnabled(handles);
    m_search->setEnabled(handles);
    if (handles && isVisible())
        m_keyboard->focusList();
}

void AgentsTab::setFilter(std::optional<AgentFilter> filter)
{
    m_header->setFilter(filter); // reports back through filterChanged
}

void AgentsTab::toggleGroup(const QString& project)
{
    if (!m_collapsed.remove(project))
        m_collapsed.insert(project);
    rebuild();
}

bool AgentsTab::handlesKeys() const
{
    return !m_host || m_host->handlesKeys();
}

void AgentsTab::scheduleRebuild()
{
    // The monitor may publish agents and waits one after the other within one
    // refresh: the list is planned once, from both, when the refresh is over.
    // Nothing is planned for a tab that is not on screen.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_rebuildPending)
                rebuildIfShown();
        },
        Qt::QueuedConnection);
}

void AgentsTab::rebuildIfShown()
{
    if (isVisible())
        rebuild();
    else
        m_stale = true;
}

void AgentsTab::rebuild()
{
    m_rebuildPending = false;
    m_stale = false;
    ++m_planCount;
    m_plan = std::make_unique<AgentListPlan>(
        m_monitor.displayedAgents(), m_monitor.waits().starts(), m_filter, query(), m_collapsed);
    m_header->setCounts(m_plan->counts);
    rebuildList();
    updateSearchRow();
    Q_EMIT planChanged();
}

namespace {

// The agents of a layout with their shapes, headings aside.
QHash<AgentListItem::ID, AgentListPlan::LayoutEntry::Shape> agentShapes(
    const QList<AgentListPlan::LayoutEntry>& layout)
{
    QHash<AgentListItem::ID, AgentListPlan::LayoutEntry::Shape> shapes;
    for (const AgentListPlan::LayoutEntry& entry : layout) {
        if (entry.id.agentMember())
            shapes.insert(entry.id, entry.shape);
    }
    return shapes;
}

bool onlyOrderChanged(const QList<AgentListPlan::LayoutEntry>& before, const QList<AgentListPlan::LayoutEntry>& now)
{
    const auto shapes = agentShapes(before);
    return !shapes.isEmpty() && shapes == agentShapes(now);
}

} // namespace

void AgentsTab::rebuildList()
{
    // Views are kept for their entries (a row keeps its hover, a group header
    // its hover and its click), made for new entries and let go for entries
    // that left. While the list is on screen with motion, new entries come in
    // with the row transition, entries that left fade out where they were,
    // and entries that moved slide from their old place to their new one.
    const bool animate = m_listShown && isVisible() && !Theme::instance().reduceMotion();
    const QList<AgentListPlan::LayoutEntry> layoutKey = m_plan->layoutKey();
    const bool layoutChanged = m_layoutKey != layoutKey;
    // The same agents in the same shapes, only in another order (a paused
    // agent moving down): held while the user is at the list.
    if (layoutChanged && m_listShown && isVisible() && holdsOrder() && onlyOrderChanged(m_layoutKey, layoutKey)) {
        m_orderHeld = true;
        updateEntriesInPlace();
        return;
    }
    m_orderHeld = false;
    m_layoutKey = layoutKey;
    if (!layoutChanged && m_listShown && !m_plan->items.isEmpty()) {
        updateEntriesInPlace();
        return;
    }
    // Where each entry is drawn now. An entry not drawn at all (it was about
    // to come in) has no place to move from: it comes in with the new ones.
    QHash<QWidget*, QRect> oldPlaces;
    if (animate && layoutChanged) {
        for (int i = 0; i < m_listLayout->count(); ++i) {
            QWidget* w = m_listLayout->itemAt(i)->widget();
            if (!w)
                continue;
            const ViewLook look = ViewTransition::of(w)->look();
            if (look.opacity > 0)
                oldPlaces.insert(w, w->geometry().translated(0, int(std::lround(look.offset.y()))));
        }
    }
    m_outOfSight.clear();
    while (QLayoutItem* item = m_listLayout->takeAt(0))
        delete item;
    QList<QWidget*> leaving;
    if (m_empty)
        leaving.append(m_empty);
    m_empty = nullptr;

    QList<QWidget*> entering;
    QHash<AgentController::Member, AgentRowView*> rows;
    QHash<QString, QWidget*> sections;
    QHash<QString, AgentGroupHeader*> groups;
    // Rows keep clear of the fade at the bottom; the empty state, centred,
    // has the same room above as below.
    m_listLayout->setContentsMargins(0, m_plan->items.isEmpty() ? 24 : 4, 0, 24);
    if (m_plan->items.isEmpty()) {
        const AgentCounts& c = m_plan->counts;
        const bool none = c.waiting + c.working + c.idle == 0;
        m_empty = new PanelEmptyState(
            QStringLiteral("sparkles"), none ? tr("No agents running") : tr("No matches"), {}, m_list);
        // Centred in the space the list leaves (above Today, when shown).
        m_listLayout->addWidget(m_empty, 1, Qt::AlignCenter);
        entering.append(m_empty);
    }
    for (const AgentListItem& item : std::as_const(m_plan->items)) {
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content)) {
            const AgentController::Member member = agent->row->member();
            AgentRowView* view = m_rows.take(member);
            if (!view) {
                view = new AgentRowView(m_monitor, m_settings, m_list);
                entering.append(view);
                view->requestStop = [this](const PendingAgentStop& stop) { requestStop(stop); };
                connect(view, &AgentRowView::clicked, this, [this] { m_keyboard->focusList(); });
                // One row shows its buttons at a time.
                connect(view, &AgentRowView::hoverStarted, this, [this, view] { endHoversExcept(view); });
                connect(view, &AgentRowView::acted, m_actionHold, qOverload<>(&QTimer::start));
            }
            const auto start = m_plan->waitStarts.constFind(member);
            view->setEntry(*agent->row, agent->role, agent->indented, m_selection == item.id,
                start == m_plan->waitStarts.cend() ? std::nullopt : std::optional<QDateTime>(*start));
            rows.insert(member, view);
            const int below = agent->role == AgentRole::lead ? 8 : agent->role == AgentRole::waiting ? 4 : 0;
            m_listLayout->addWidget(view);
            if (below > 0)
                m_listLayout->addSpacing(below);
        } else if (const auto* section = std::get_if<AgentListItem::Section>(&item.content)) {
            const QString text = sectionText(section->title);
            const QString key = text + (section->showsColumns ? QStringLiteral("|columns") : QString());
            QWidget* box = m_sections.take(key);
            if (!box) {
                box = padded(new SectionLabel(text, section->showsColumns), 12, 8, 12, 4, m_list);
                entering.append(box);
            }
            if (section->showsColumns) {
                if (auto* label = box->findChild<SectionLabel*>(); label && label->columns())
                    label->columns()->setTotals(m_plan->totals);
            }
            sections.insert(key, box);
            m_listLayout->addWidget(box);
        } else if (const auto* group = std::get_if<AgentListItem::Group>(&item.content)) {
            const QString project = group->summary.project;
            AgentGroupHeader* header = m_groups.take(project);
            if (header) {
                header->setSummary(group->summary);
            } else {
                header = new AgentGroupHeader(group->summary, [this, project] { toggleGroup(project); }, m_list);
                entering.append(header);
            }
            groups.insert(project, header);
            m_listLayout->addWidget(header);
        }
    }
    if (!m_empty)
        m_listLayout->addStretch(1);
    placeToday();
    // Entries that left the list.
    for (AgentRowView* gone : std::as_const(m_rows))
        leaving.append(gone);
    for (QWidget* gone : std::as_const(m_sections))
        leaving.append(gone);
    for (AgentGroupHeader* gone : std::as_const(m_groups))
        leaving.append(gone);
    m_rows = rows;
    m_sections = sections;
    m_groups = groups;

    for (QWidget* view : std::as_const(entering))
        view->show();
    if (animate) {
        m_listLayout->activate();
        animateLayoutChange(oldPlaces, entering, leaving);
    } else {
        for (QWidget* view : std::as_const(leaving))
            retire(view, false);
        // Whatever an earlier change still had under way ends here: every
        // entry is drawn in full at its place at once.
        for (QWidget* view : listViews()) {
            if (auto* transition = view->findChild<ViewTransition*>(QString(), Qt::FindDirectChildrenOnly))
                transition->jumpTo({});
        }
    }
    m_listShown = true;
    m_fade->setVisible(!m_empty);
    m_fade->raise();
}

void AgentsTab::updateToday()
{
    // Made anew from today's usage, the budgets and the time now.
    delete m_today;
    m_today = nullptr;
    if (const std::shared_ptr<const UsageSnapshot>& usage = m_monitor.usage())
        m_today = TodaySection::make(m_settings, *usage, QDateTime::currentDateTime(), m_list);
    placeToday();
}

void AgentsTab::placeToday()
{
    if (!m_today)
        return;
    // After the last entry (before the stretch that holds the list up), or
    // under the empty state.
    m_listLayout->removeWidget(m_today);
    int at = m_listLayout->count();
    if (at > 0 && m_listLayout->itemAt(at - 1)->spacerItem())
        --at;
    m_listLayout->insertWidget(at, m_today);
    m_today->show();
}

void AgentsTab::updateEntriesInPlace()
{
    // The same entries in the same places: the views in sight take their
    // entry's new state, the list's layout is left alone, and rows out of
    // sight take theirs when they scroll into it (redrawing every changed
    // figure of a long list costs more than linear time).
    m_outOfSight.clear();
    const QRect sight = visibleListRect();
    for (const AgentListItem& item : std::as_const(m_plan->items)) {
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content)) {
            const AgentController::Member member = agent->row->member();
            if (AgentRowView* view = m_rows.value(member)) {
                if (view->geometry().intersects(sight))
                    setEntry(view, item);
                else
                    m_outOfSight.insert(member);
            }
        } else if (const auto* section = std::get_if<AgentListItem::Section>(&item.content)) {
            const QString key
                = sectionText(section->title) + (section->showsColumns ? QStringLiteral("|columns") : QString());
            if (QWidget* box = m_sections.value(key); box && section->showsColumns) {
                if (auto* label = box->findChild<SectionLabel*>(); label && label->columns())
                    label->columns()->setTotals(m_plan->totals);
            }
        } else if (const auto* group = std::get_if<AgentListItem::Group>(&item.content)) {
            if (AgentGroupHeader* header = m_groups.value(group->summary.project))
                header->setSummary(group->summary);
        }
    }
}

QRect AgentsTab::visibleListRect() const
{
    // The viewport in the list's coordinates, with a screen's height around it.
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = m_scroll->viewport()->height();
    return QRect(0, top - height, m_list->width(), 3 * height);
}

void AgentsTab::setEntry(AgentRowView* view, const AgentListItem& item)
{
    const auto* agent = std::get_if<AgentListItem::Agent>(&item.content);
    if (!agent)
        return;
    const AgentController::Member member = agent->row->member();
    const auto start = m_plan->waitStarts.constFind(member);
    view->setEntry(*agent->row, agent->role, agent->indented, m_selection == item.id,
        start == m_plan->waitStarts.cend() ? std::nullopt : std::optional<QDateTime>(*start));
}

void AgentsTab::catchUpInSight()
{
    if (m_outOfSight.isEmpty())
        return;
    const QRect sight = visibleListRect();
    for (const AgentListItem& item : std::as_const(m_plan->items)) {
        const AgentController::Member* member = item.id.agentMember();
        if (!member || !m_outOfSight.contains(*member))
            continue;
        AgentRowView* view = m_rows.value(*member);
        if (view && view->geometry().intersects(sight)) {
            setEntry(view, item);
            m_outOfSight.remove(*member);
        }
    }
}

void AgentsTab::animateLayoutChange(
    const QHash<QWidget*, QRect>& oldPlaces, const QList<QWidget*>& entering, const QList<QWidget*>& leaving)
{
    // All at once: entries that left fade out where they were, new entries
    // fade in at their places while rising the last few points into them,
    // and entries that stayed slide from where they are drawn to their new
    // places. Every entry listed runs to its full look at its place, going
    // on from the look an earlier change left it in, so no later change can
    // leave one half drawn.
    const Motion::Transition::Phase in = Motion::rowTransition(false).insertion;
    const Motion& fade = in.fade ? *in.fade : Motion::fade;
    const ViewLook arriving {0, QPointF(in.offsetX, in.offsetY), in.scaleFrom};
    for (QWidget* view : leaving)
        retire(view, true);
    for (QWidget* view : listViews()) {
        ViewTransition* transition = ViewTransition::of(view);
        const auto old = oldPlaces.constFind(view);
        if (entering.contains(view) || old == oldPlaces.cend()) {
            transition->setBackdrop(std::nullopt);
            transition->run(arriving, {}, fade);
            continue;
        }
        // A row that changed role (one that became the lead card) is drawn
        // over the rows it passes on its way.
        if (old->height() != view->height())
            view->raise();
        const ViewLook now = transition->look();
        const int delta = old->top() - view->y();
        // An entry that slides covers what it passes, on the list's own
        // background, rather than mixing its texts with theirs.
        const bool slides = delta != 0 || !now.offset.isNull();
        transition->setBackdrop(slides ? std::optional(Palette::panel) : std::nullopt);
        if (delta != 0)
            transition->run({now.opacity, QPointF(0, delta), now.scale}, {}, Motion::move);
        else if (!now.isPlain() && !(transition->isRunning() && transition->target().isPlain()))
            transition->run(now, {}, fade);
    }
}

void AgentsTab::retire(QWidget* view, bool animate)
{
    // A view that leaves is deleted from the event loop: the click that
    // caused this (a group header's) may still be on its way through it.
    // With motion it first fades out where it was, above the list and
    // taking no clicks.
    if (!animate || !view->isVisible()) {
        view->hide();
        view->deleteLater();
        return;
    }
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->raise();
    const Motion::Transition::Phase out = Motion::rowTransition(false).removal;
    QPointer<QWidget> ghost(view);
    ViewTransition::of(view)->runTo({0, QPointF(out.offsetX, out.offsetY), out.scaleFrom},
        out.fade ? *out.fade : Motion::fade, [ghost] {
            if (ghost) {
                ghost->hide();
                ghost->deleteLater();
            }
        });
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
    const auto* member = m_selection->agentMember();
    AgentRowView* view = member ? rowView(*member) : nullptr;
    if (!view)
        return;
    // The least movement that shows the whole entry, animated with Motion::move.
    m_listLayout->activate();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int viewport = m_scroll->viewport()->height();
    const int from = m_scrollMotion.isAnimating() ? int(std::lround(m_scrollMotion.target())) : bar->value();
    int target = from;
    if (view->y() < from)
        target = view->y();
    else if (view->y() + view->height() > from + viewport)
        target = view->y() + view->height() - viewport;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == from)
        return;
    if (!m_scrollMotion.isAnimating())
        m_scrollMotion.setValue(bar->value());
    m_scrollMotion.animateTo(target, Motion::move);
}

bool AgentsTab::openSelected()
{
    std::optional<AgentRow> target;
    if (m_selection)
        target = m_plan->agent(*m_selection);
    if (!target) {
        if (const auto lead = m_plan->leadID())
            target = m_plan->agent(*lead);
    }
    if (!target || !target->terminal())
        return false;
    m_monitor.jumpToTerminal(*target);
    return true;
}

bool AgentsTab::clear()
{
    if (query().isEmpty() && !m_filter && !m_selection && !m_searchRequested)
        return false;
    m_selection.reset();
    m_searchRequested = false;
    setQuery({});
    setFilter(std::nullopt);
    rebuild();
    m_keyboard->focusList();
    return true;
}

void AgentsTab::reset()
{
    m_selection.reset();
    m_searchRequested = false;
    m_filter.reset();
    {
        const QSignalBlocker quiet(m_header);
        m_header->setFilter(std::nullopt);
    }
    // A stop confirmation does not outlive the panel's showing.
    if (m_host && m_pendingId && m_host->confirmation() && m_host->confirmation()->id == *m_pendingId)
        m_host->dismissConfirmation();
    m_pendingId.reset();
    m_pendingMember.reset();
    // Redrawn from the event loop: the panel may be closing for good.
    QMetaObject::invokeMethod(this, &AgentsTab::rebuildIfShown, Qt::QueuedConnection);
    if (m_search->isFocused())
        m_keyboard->focusList();
}

void AgentsTab::requestStop(const PendingAgentStop& stop)
{
    if (!m_host)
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
    m_pendingId = confirmation.id;
    m_pendingMember = stop.agent.member();
    m_host->confirm(std::move(confirmation));
}

std::optional<AgentController::Member> AgentsTab::pendingStop() const
{
    if (!m_host || !m_pendingId || !m_host->confirmation() || m_host->confirmation()->id != *m_pendingId)
        return std::nullopt;
    return m_pendingMember;
}

void AgentsTab::dropStalePendingStop()
{
    const auto member = pendingStop();
    if (!member)
        return;
    for (const AgentRow& current : m_monitor.agents()) {
        if (current.member() == *member)
            return;
    }
    // The agent the confirmation is about has ended.
    m_host->dismissConfirmation();
    m_pendingId.reset();
    m_pendingMember.reset();
}

bool AgentsTab::holdsOrder() const
{
    return m_pointerInList || m_actionHold->isActive();
}

void AgentsTab::releaseOrder()
{
    if (!m_orderHeld)
        return;
    m_orderHeld = false;
    if (isVisible())
        rebuildList();
}

void AgentsTab::endHoversExcept(const AgentRowView* keep)
{
    for (AgentRowView* row : std::as_const(m_rows)) {
        if (row != keep && row->isHovering())
            row->endHover();
    }
}

bool AgentsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport()) {
        if (event->type() == QEvent::Enter) {
            m_pointerInList = true;
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            // Whatever leave a row missed, no row keeps its buttons once the
            // pointer is off the list.
            m_pointerInList = false;
            endHoversExcept(nullptr);
            if (!m_actionHold->isActive())
                releaseOrder();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AgentsTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_stale)
        rebuild();
    updateToday();
    m_keyboard->focusList();
    refreshRows();
}

} // namespace pomarel
