#include "UI/ports/PortsPanel.h"

#include "Model/PortColumn.h"
#include "Model/PortsSummary.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/FadeIn.h"
#include "UI/tabkit/PanelTab.h"
#include "UI/tabkit/ListKeyboard.h"
#include "UI/kit/ListSelection.h"
#include "UI/kit/MotionValue.h"
#include "UI/tabkit/PanelEmptyState.h"
#include "UI/ports/PortRowView.h"
#include "UI/ports/PortSectionHeader.h"
#include "UI/ports/PortsHeaderView.h"
#include "UI/kit/ScrollFade.h"
#include "UI/tabkit/SearchField.h"
#include "UI/tabkit/SearchFieldHandle.h"
#include "UI/tabkit/SearchTextField.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ViewTransition.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

ProcessKey keyOf(const PortRow& row)
{
    return {row.pid, row.startSec.value_or(0)};
}

// The list keeps no focus of its own (the panel's keys reach it).
void styleScrollBar(QScrollArea* area)
{
    area->setFocusPolicy(Qt::NoFocus);
}

} // namespace

PortsPanel::PortsPanel(PortMonitor& monitor, AppSettings* settings, QWidget* parent)
    : QWidget(parent)
    , m_monitor(&monitor)
    , m_settings(settings)
    , m_expanded(PortListPlan::defaultExpanded())
    , m_header(new PortsHeaderView([this] { requestCleanup(); }))
    , m_handle(new SearchFieldHandle(this))
    , m_search(new SearchField(tr("Search ports, names, folders…"), m_handle))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_scroll(new ClearScrollArea)
    , m_column(new QWidget)
    , m_columnLayout(new QVBoxLayout(m_column))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_header);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 8);
    searchRow->addWidget(m_search);
    stack->addLayout(searchRow);
    stack->addWidget(m_list, 1);

    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_listLayout->addWidget(m_scroll);
    m_columnLayout->setContentsMargins(0, 4, 0, 24);
    m_columnLayout->setSpacing(0);
    m_columnLayout->addStretch(1);
    m_scroll->setContent(m_column);
    styleScrollBar(m_scroll);
    new ScrollFade(m_scroll);
    m_scrollMotion = new MotionValue(0, this);
    connect(m_scrollMotion, &MotionValue::changed, this,
        [this] { m_scroll->verticalScrollBar()->setValue(int(std::round(m_scrollMotion->value()))); });

    m_search->submit = [this] { open(); };
    m_search->move = [this](int offset) { move(offset); };
    m_search->escape = [this] { return clear(); };
    connect(m_search, &SearchField::queryEdited, this, &PortsPanel::editQuery);

    m_keyboard = new ListKeyboard(this, m_list, m_search, m_handle,
        {
            [this](int offset) { move(offset); },
            [this] { return open(); },
            [this] { return clear(); },
            [] {},
            [this] { return m_query; },
            [this](const QString& query) { editQuery(query); },
            [this] {
                PortRowView* view = m_selection ? rowView(*m_selection) : nullptr;
                if (!view)
                    return false;
                QWidget* line = view->processLine();
                view->showMenu(line->mapToGlobal(QPoint(24, line->height())), true);
                return true;
            },
        });

    connect(&monitor, &PortMonitor::rowsChanged, this, &PortsPanel::rowsChanged);
    connect(&monitor, &PortMonitor::lastErrorChanged, this, &PortsPanel::reload);
    reload();
    setFocusProxy(m_list);
    m_list->setAccessibleName(title(PanelTab::ports));
}

PortsPanel::~PortsPanel() = default;

void PortsPanel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    m_search->setQuery(query);
    reload();
}

void PortsPanel::editQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    m_search->setQuery(query);
    reload();
    Q_EMIT queryEdited(query);
}

void PortsPanel::setExpanded(const QSet<ProcessGroup>& expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    reload();
    Q_EMIT expandedChanged(expanded);
}

void PortsPanel::setHandlesKeys(bool handlesKeys)
{
    m_handlesKeys = handlesKeys;
    m_keyboard->setEnabled(handlesKeys);
}

void PortsPanel::reset()
{
    select(std::nullopt);
    m_keyboard->focusList();
}

void PortsPanel::clearSelection()
{
    select(std::nullopt);
}

PortListPlan PortsPanel::plan() const
{
    return PortListPlan(m_monitor ? m_monitor->rows() : QList<PortRow> {}, m_query, m_expanded);
}

void PortsPanel::move(int offset)
{
    select(ListSelection::move(plan().selectablePIDs(), m_selection, offset));
}

bool PortsPanel::open()
{
    const std::optional<qint64> port = plan().browserPort(m_selection);
    if (!port)
        return false;
    PortRowView::openInBrowser(*port);
    return true;
}

bool PortsPanel::canClear() const
{
    if (!m_query.isEmpty())
        return true;
    return m_selection && plan().selectablePIDs().contains(*m_selection);
}

bool PortsPanel::clear()
{
    if (!canClear())
        return false;
    editQuery(QString());
    select(std::nullopt);
    m_keyboard->focusList();
    return true;
}

void PortsPanel::toggle(ProcessGroup group)
{
    QSet<ProcessGroup> expanded = m_expanded;
    if (!expanded.remove(group))
        expanded.insert(group);
    setExpanded(expanded);
}

void PortsPanel::confirmKill(const PendingKill& pending)
{
    Confirmation confirmation;
    confirmation.title = pending.title();
    confirmation.message = pending.message();
    // The row is a copy taken now: a refresh in between does not change
    // which process (pid and start second) is stopped.
    confirmation.action = [monitor = m_monitor, pending] {
        if (monitor)
            monitor->kill(pending.row, pending.wholeGroup, pending.force);
    };
    m_pendingKill = std::make_pair(confirmation.id, keyOf(pending.row));
    confirm(std::move(confirmation));
}

void PortsPanel::rowsChanged()
{
    // A confirmation whose process has ended is taken back.
    if (m_pendingKill && m_monitor) {
        const bool alive = std::any_of(m_monitor->rows().cbegin(), m_monitor->rows().cend(),
            [this](const PortRow& row) { return keyOf(row) == m_pendingKill->second; });
        if (!alive) {
            withdraw(m_pendingKill->first);
            m_pendingKill.reset();
        }
    }
    reload();
}

void PortsPanel::select(std::optional<qint32> pid)
{
    if (pid == m_selection)
        return;
    m_selection = pid;
    reload();
    if (!pid) {
        announce(std::nullopt);
        return;
    }
    if (PortRowView* view = rowView(*pid))
        scrollIntoView(view->processLine());
    announce(plan().row(*pid));
}

void PortsPanel::scrollIntoView(QWidget* line)
{
    // The least movement that shows the whole line, animated with Motion::move.
    m_column->layout()->activate();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int top = line->mapTo(m_column, QPoint(0, 0)).y();
    const int bottom = top + line->height();
    const int visible = m_scroll->viewport()->height();
    int target = bar->value();
    if (top < target)
        target = top;
    else if (bottom > target + visible)
        target = bottom - visible;
    m_scrollMotion->setValue(bar->value());
    m_scrollMotion->animateTo(std::clamp(target, bar->minimum(), bar->maximum()), Motion::move);
}

void PortsPanel::announce(const std::optional<PortRow>& row)
{
    // With no row selected (or once the selected one has gone) the list is
    // named by its tab again, not by a process that may no longer run.
    if (!row) {
        if (m_list->accessibleName() != title(PanelTab::ports))
            m_list->setAccessibleName(title(PanelTab::ports));
        return;
    }
    QStringList parts {row->name, PortColumn::summary(row->ports)};
    if (row->project)
        parts.append(*row->project);
    m_list->setAccessibleName(parts.join(QStringLiteral(", ")));
    if (QAccessible::isActive()) {
        QAccessibleEvent event(m_list, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

PortRowView* PortsPanel::rowView(qint32 pid) const
{
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (it.key().pid == pid && it.value()->isVisible())
            return it.value();
    }
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (it.key().pid == pid)
            return it.value();
    }
    return nullptr;
}

PortSectionHeader* PortsPanel::sectionHeader(ProcessGroup group) const
{
    return m_sections.value(group);
}

std::optional<QString> PortsPanel::emptyTitle() const
{
    if (m_emptyTitle.isEmpty())
        return std::nullopt;
    return m_emptyTitle;
}

void PortsPanel::showEvent(QShowEvent* event)
{
    if (m_stale)
        reload();
    QWidget::showEvent(event);
}

void PortsPanel::placeInColumn(const QList<QWidget*>& sequence)
{
    // Only what changed moves: the views that left are taken out, new ones
    // put in at their places; the views that stay keep their layout items.
    const QSet<QWidget*> listed(sequence.cbegin(), sequence.cend());
    QSet<QWidget*> inLayout;
    for (int i = m_columnLayout->count() - 1; i >= 0; --i) {
        QWidget* view = m_columnLayout->itemAt(i)->widget();
        if (view && listed.contains(view))
            inLayout.insert(view);
        else
            delete m_columnLayout->takeAt(i);
    }
    for (int i = 0; i < sequence.size(); ++i) {
        QWidget* view = sequence[i];
        QLayoutItem* item = m_columnLayout->itemAt(i);
        if (item && item->widget() == view)
            continue;
        if (inLayout.contains(view)) {
            // Moved: out of its old place first.
            for (int j = i + 1; j < m_columnLayout->count(); ++j) {
                if (m_columnLayout->itemAt(j)->widget() == view) {
                    delete m_columnLayout->takeAt(j);
                    break;
                }
            }
        }
        m_columnLayout->insertWidget(i, view);
        if (view->isHidden())
            view->show();
    }
    m_columnLayout->addStretch(1);
}

void PortsPanel::reload()
{
    // A tab out of sight is brought up to date when it is shown again.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const QList<PortRow> rows = m_monitor ? m_monitor->rows() : QList<PortRow> {};
    const PortListPlan plan(rows, m_query, m_expanded);
    m_header->setSummary(PortsSummary(rows));

    // The list area: an empty state, or the sections.
    const std::optional<QString> error = m_monitor ? m_monitor->lastError() : std::nullopt;
    QString emptyTitle;
    QString symbol = QStringLiteral("network.slash");
    std::optional<QString> message;
    if (error && rows.isEmpty()) {
        emptyTitle = tr("Can't read the port list");
        symbol = QStringLiteral("exclamationmark.triangle");
        message = *error;
    } else if (plan.sections.isEmpty()) {
        emptyTitle = m_query.isEmpty() ? tr("No open ports") : tr("No matches");
    }
    const QString emptyKey = emptyTitle + u'\n' + message.value_or(QString());
    if (emptyTitle.isEmpty()) {
        if (m_empty) {
            m_listLayout->removeWidget(m_empty);
            m_empty->deleteLater();
            m_empty = nullptr;
        }
        m_emptyKey.clear();
        m_emptyTitle.clear();
        if (m_scroll->isHidden()) m_scroll->show();
    } else {
        if (!m_empty || emptyKey != m_emptyKey) {
            if (m_empty) {
                m_listLayout->removeWidget(m_empty);
                m_empty->deleteLater();
            }
            m_empty = new PanelEmptyState(symbol, emptyTitle, message);
            m_listLayout->addWidget(m_empty, 1, Qt::AlignCenter);
        }
        m_emptyKey = emptyKey;
        m_emptyTitle = emptyTitle;
        m_scroll->hide();
    }

    // The sections, reusing the views of rows and headers still listed; the
    // column is laid out anew only when what it lists changed.
    QList<QWidget*> sequence;
    QHash<ProcessKey, PortRowView*> keptRows;
    QHash<ProcessGroup, PortSectionHeader*> keptSections;
    const QList<qint32> selectable = plan.selectablePIDs();
    // The pid of the highlighted row; 0 (no process) when none is.
    const qint32 selected = m_selection && selectable.contains(*m_selection) ? *m_selection : 0;
    if (!selected)
        announce(std::nullopt);
    bool first = true;
    // The part of the column in sight: rows outside it take new figures
    // without repainting.
    const QRect inSight(0, m_scroll->verticalScrollBar()->value(), m_column->width(), m_scroll->viewport()->height());
    // Rows new to the list, and where they go in it: each takes the view of
    // a row that left (below), else a view of its own.
    struct Arrival {
        qsizetype at;
        const PortRow* row;
        bool isSystem;
    };
    QList<Arrival> arrivals;
    for (const PortSection& section : plan.sections) {
        const std::optional<ColumnTotals> totals = first ? std::optional(plan.totals) : std::nullopt;
        first = false;
        PortSectionHeader* header = m_sections.take(section.group);
        if (!header) {
            const ProcessGroup group = section.group;
            header = new PortSectionHeader(
                title(group), int(section.rows.size()), section.isExpanded, totals, [this, group] { toggle(group); });
        } else {
            header->setState(int(section.rows.size()), section.isExpanded, totals);
        }
        keptSections.insert(section.group, header);
        sequence.append(header);
        if (!section.isExpanded)
            continue;
        for (const PortRow& row : section.rows) {
            const ProcessKey key = keyOf(row);
            PortRowView* view = m_rows.take(key);
            if (!view) {
                arrivals.append({sequence.size(), &row, section.group == ProcessGroup::system});
                sequence.append(nullptr);
                continue;
            }
            view->setRow(row, view->geometry().intersects(inSight));
            view->setSystem(section.group == ProcessGroup::system);
            view->setSelected(selected != 0 && selected == row.pid);
            keptRows.insert(key, view);
            sequence.append(view);
        }
    }
    // What is left in m_rows left the list. With motion those views fade out
    // where they stood and rows coming in fade in with views of their own.
    // Without, a row coming in takes the view of one that left, the one that
    // stood in its place first: the view is not built, shown, hidden and
    // deleted again, and the column need not be laid out anew when a process
    // was replaced by another.
    const bool fades = m_shownOnce && !Theme::instance().reduceMotion();
    QList<QWidget*> spare;
    if (!fades && !arrivals.isEmpty() && !m_rows.isEmpty()) {
        QSet<QWidget*> left;
        for (PortRowView* view : std::as_const(m_rows))
            left.insert(view);
        for (QWidget* view : std::as_const(m_sequence)) {
            if (left.contains(view))
                spare.append(view);
        }
    }
    for (const Arrival& arrival : std::as_const(arrivals)) {
        const PortRow& row = *arrival.row;
        PortRowView* view = nullptr;
        if (!spare.isEmpty()) {
            QWidget* there = m_sequence.value(arrival.at);
            view = static_cast<PortRowView*>(spare.removeOne(there) ? there : spare.takeFirst());
            m_rows.remove(keyOf(view->row()));
            view->rebind(row, view->geometry().intersects(inSight));
        } else {
            view = new PortRowView(*m_monitor, m_settings, row);
            view->requestConfirmation = [this](const PendingKill& pending) { confirmKill(pending); };
            view->confirm = [this](Confirmation c) { confirm(std::move(c)); };
            // A row that comes into a list already on screen fades in.
            if (m_shownOnce)
                fadeIn(view, Motion::fade);
        }
        view->setSystem(arrival.isSystem);
        view->setSelected(selected != 0 && selected == row.pid);
        keptRows.insert(keyOf(row), view);
        sequence[arrival.at] = view;
    }
    QList<QWidget*> gone;
    for (PortRowView* view : std::as_const(m_rows))
        gone.append(view);
    for (PortSectionHeader* header : std::as_const(m_sections))
        gone.append(header);
    for (QWidget* view : std::as_const(gone)) {
        if (!fades)
            continue;
        const qsizetype at = m_sequence.indexOf(view);
        m_leaving.append(Leaving {view, at > 0 ? m_sequence.at(at - 1) : nullptr});
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPointer<QWidget> leaving(view);
        ViewTransition::of(view)->run({}, {0, {}, 1}, Motion::fade, [this, leaving] {
            m_leaving.removeIf([&](const Leaving& entry) { return entry.view == leaving; });
            if (leaving) {
                leaving->hide();
                leaving->deleteLater();
            }
            reload();
        });
    }
    m_leaving.removeIf([](const Leaving& entry) { return entry.view.isNull(); });
    for (const Leaving& entry : std::as_const(m_leaving)) {
        const qsizetype after = entry.after ? sequence.indexOf(entry.after.data()) : -1;
        sequence.insert(after >= 0 ? after + 1 : std::min<qsizetype>(m_sequence.indexOf(entry.view.data()),
                                                     sequence.size()),
            entry.view.data());
    }
    if (sequence != m_sequence) {
        // One layout pass for the whole change: showing a view would lay out
        // the column at once, for every view shown.
        m_columnLayout->setEnabled(false);
        placeInColumn(sequence);
        if (!fades) {
            for (QWidget* view : std::as_const(gone)) {
                view->hide();
                view->deleteLater();
            }
        }
        m_columnLayout->setEnabled(true);
        m_columnLayout->activate();
        m_sequence = sequence;
    }
    m_shownOnce = true;
    m_rows = keptRows;
    m_sections = keptSections;
}

} // namespace pomarel
