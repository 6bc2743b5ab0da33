#pragma once

#include "Model/AgentListPlan.h"
#include "Services/Processes/AgentController.h"
#include "UI/kit/MotionValue.h"
#include "UI/agents/PendingAgentStop.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <optional>

class QVBoxLayout;

class QTimer;

namespace pomarel {

class AgentGroupHeader;
class AgentRowView;
class AgentsHeader;
class ListKeyboard;
class SearchField;
class SearchFieldHandle;
class TodaySection;
class ClearScrollArea;
class AppSettings;
class TabHost;
class PortMonitor;

// The panel's Agents tab: the agents header, then the agent list (the agent
// that waited longest as a card, other waiting agents, then everyone else
// under a section title or grouped by project), built from the monitor's
// displayed agents and waits on every change. It keeps the keyboard
// selection (Up and Down over agent entries only), opens the selected agent's
// terminal with Return (with nothing selected, the agent that waited
// longest), clears with Escape, and hands stop requests to the panel as
// confirmations. Main thread only.
class AgentsTab : public QWidget {
    Q_OBJECT
public:
    // `host`: the panel that shows the tab (its search text and confirmation
    // card); none for a tab on its own.
    AgentsTab(PortMonitor& monitor, AppSettings* settings, TabHost* host = nullptr, QWidget* parent = nullptr);
    ~AgentsTab() override;

    static QString sectionText(const AgentSectionTitle& title);

    const AgentListPlan& plan() const { return *m_plan; }
    // How many plans were built: one per change while the tab is on screen.
    int planCount() const { return m_planCount; }
    std::optional<AgentFilter> filter() const { return m_filter; }
    void setFilter(std::optional<AgentFilter> filter);
    const QSet<QString>& collapsed() const { return m_collapsed; }
    void toggleGroup(const QString& project);
    QString query() const;

    const std::optional<AgentListItem::ID>& selection() const { return m_selection; }
    void moveSelection(int offset);
    // Opens the selected agent's terminal (else the lead agent's); false when
    // there is no such agent or it has no known terminal.
    bool openSelected();
    // Clears search, filter and selection; false when there was nothing to clear.
    bool clear();
    // Forgets the selection and the filter (the panel was hidden).
    void reset();
    // Whether the tab reacts to keys (no overlay covers the panel).
    bool handlesKeys() const;
    void setHandlesKeys(bool handles);
    // The search row shows while nobody waits, while there is a search text,
    // or once the user asked for it (Ctrl+F, typing on the list).
    bool showsSearch() const;
    bool canClearFromSearch() const;
    void setQuery(const QString& query);
    // The host's search text for the tab changed (this tab's edit included).
    void showQuery(const QString& query);
    SearchField* searchField() const { return m_search; }
    // The widget that holds the keyboard focus for the list's keys.
    QWidget* list() const;

    AgentsHeader* header() const { return m_header; }
    // The view drawing an agent entry; none when it is not listed.
    AgentRowView* rowView(const AgentController::Member& member) const;
    // The views of the list, top to bottom.
    QList<QWidget*> listViews() const;
    QWidget* emptyState() const { return m_empty; }
    // The "Today" block at the foot of the list; none while it has nothing to say.
    TodaySection* todaySection() const { return m_today; }

    // Asks the user to confirm stopping an agent (what a row's Stop does).
    void requestStop(const PendingAgentStop& stop);
    // The agent of the pending stop confirmation this tab asked for.
    std::optional<AgentController::Member> pendingStop() const;

Q_SIGNALS:
    // A new plan was built (its filter, hidden count or agents changed).
    void planChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuildIfShown();
    void rebuild();
    void rebuildList();
    void retire(QWidget* view, bool animate);
    void animateLayoutChange(
        const QHash<QWidget*, QRect>& oldPlaces, const QList<QWidget*>& entering, const QList<QWidget*>& leaving);
    void updateEntriesInPlace();
    QRect visibleListRect() const;
    void setEntry(AgentRowView* view, const AgentListItem& item);
    void catchUpInSight();
    void refreshRows();
    void dropStalePendingStop();
    void scrollToSelection();
    void updateSearchRow();
    void updateToday();
    void placeToday();

    PortMonitor& m_monitor;
    QPointer<AppSettings> m_settings;
    TabHost* m_host;
    std::unique_ptr<AgentListPlan> m_plan;
    std::optional<AgentFilter> m_filter;
    QSet<QString> m_collapsed;
    QString m_ownQuery;
    std::optional<AgentListItem::ID> m_selection;
    std::optional<QUuid> m_pendingId;
    std::optional<AgentController::Member> m_pendingMember;

    bool m_searchRequested = false;
    bool m_listShown = false; // the list has been built once
    // The rows keep their order while the pointer is over the list and for
    // a moment after a row's action, so that the next click at the same
    // place reaches the same agent; the held change comes after.
    bool holdsOrder() const;
    void releaseOrder();
    void endHoversExcept(const AgentRowView* keep);
    bool m_pointerInList = false;
    bool m_orderHeld = false;
    QTimer* m_actionHold = nullptr;
    AgentsHeader* m_header;
    SearchFieldHandle* m_handle;
    SearchField* m_search;
    QWidget* m_searchRow;
    ListKeyboard* m_keyboard;
    ClearScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QWidget* m_fade;
    QWidget* m_empty = nullptr;
    TodaySection* m_today = nullptr;
    QHash<AgentController::Member, AgentRowView*> m_rows;
    QHash<QString, QWidget*> m_sections; // by title and column flag
    QHash<QString, AgentGroupHeader*> m_groups; // by project
    QList<AgentListPlan::LayoutEntry> m_layoutKey;
    bool m_rebuildPending = false;
    bool m_stale = false; // the monitor changed while the tab was not on screen
    int m_planCount = 0;
    QSet<AgentController::Member> m_outOfSight; // rows whose last entry they have not taken yet
    MotionValue m_scrollMotion;
    QTimer m_clock;
};

} // namespace pomarel
