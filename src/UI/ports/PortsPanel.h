#pragma once

#include "Model/PortListPlan.h"
#include "Model/ProcessKey.h"
#include "UI/kit/Confirmation.h"
#include "UI/ports/PendingKill.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace pomarel {

class AppSettings;
class ClearScrollArea;
class ListKeyboard;
class MotionValue;
class PortMonitor;
class PortRowView;
class PortSectionHeader;
class PortsHeaderView;
class SearchField;
class SearchFieldHandle;

// The Ports tab: the summary header, the search field and the listening
// processes the monitor last published, in collapsible Dev, Databases &
// containers and System sections, with a keyboard selection the list scrolls
// to. The search text and the open sections are the panel's; the tab keeps
// only its selection and focus. Every stop is carried out by the monitor;
// those that need the user's word go to the panel as confirmations.
class PortsPanel : public QWidget {
    Q_OBJECT
public:
    PortsPanel(PortMonitor& monitor, AppSettings* settings, QWidget* parent = nullptr);
    ~PortsPanel() override;

    // ---- What the panel hands in ----------------------------------------
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    const QSet<ProcessGroup>& expanded() const { return m_expanded; }
    void setExpanded(const QSet<ProcessGroup>& expanded);
    bool handlesKeys() const { return m_handlesKeys; }
    void setHandlesKeys(bool handlesKeys);
    // The panel was hidden: no selection, focus on the list.
    void reset();
    std::function<void()> requestCleanup = [] {};
    std::function<void(Confirmation)> confirm = [](Confirmation) {};
    // Takes back a confirmation the panel may still show (its process ended).
    std::function<void(const QUuid&)> withdraw = [](const QUuid&) {};

    // ---- The tab's state and operations ----------------------------------
    PortListPlan plan() const;
    std::optional<qint32> selection() const { return m_selection; }
    void move(int offset);
    // Opens the selected dev row's first port; whether there was one.
    bool open();
    bool canClear() const;
    // Empties the search and the selection; whether there was anything.
    bool clear();
    void toggle(ProcessGroup group);
    void confirmKill(const PendingKill& pending);
    void clearSelection();

    // ---- Parts, for the panel's tests ------------------------------------
    PortsHeaderView* header() const { return m_header; }
    SearchField* searchField() const { return m_search; }
    QWidget* list() const { return m_list; }
    ClearScrollArea* scrollArea() const { return m_scroll; }
    PortRowView* rowView(qint32 pid) const;
    PortSectionHeader* sectionHeader(ProcessGroup group) const;
    // The empty state's title, or nothing while rows are listed.
    std::optional<QString> emptyTitle() const;

Q_SIGNALS:
    // The user edited the search text (typing in the field or on the list).
    void queryEdited(const QString& query);
    void expandedChanged(const QSet<ProcessGroup>& expanded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reload();
    // Puts the headers and rows into the column in this order.
    void placeInColumn(const QList<QWidget*>& sequence);
    void rowsChanged();
    void select(std::optional<qint32> pid);
    void announce(const std::optional<PortRow>& row);
    void scrollIntoView(QWidget* line);
    void editQuery(const QString& query);

    QPointer<PortMonitor> m_monitor;
    QPointer<AppSettings> m_settings;
    QString m_query;
    QSet<ProcessGroup> m_expanded;
    bool m_handlesKeys = true;
    bool m_stale = true;
    bool m_shownOnce = false;
    std::optional<qint32> m_selection;
    // The confirmation of a stop the panel shows, and whose process it is.
    std::optional<std::pair<QUuid, ProcessKey>> m_pendingKill;

    PortsHeaderView* m_header;
    SearchFieldHandle* m_handle;
    SearchField* m_search;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    ClearScrollArea* m_scroll;
    QWidget* m_column;
    QVBoxLayout* m_columnLayout;
    QWidget* m_empty = nullptr;
    QString m_emptyKey;
    QString m_emptyTitle;
    ListKeyboard* m_keyboard;
    MotionValue* m_scrollMotion;
    QHash<ProcessKey, PortRowView*> m_rows;
    QHash<ProcessGroup, PortSectionHeader*> m_sections;
    // The headers and rows the column holds, in order.
    QList<QWidget*> m_sequence;
    // Views fading out of the list, and the view they stood after.
    struct Leaving {
        QPointer<QWidget> view;
        QPointer<QWidget> after;
    };
    QList<Leaving> m_leaving;
};

} // namespace pomarel
