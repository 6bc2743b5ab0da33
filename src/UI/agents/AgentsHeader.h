#pragma once

#include "Model/AgentListPlan.h"

#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QVBoxLayout;
class QHBoxLayout;
class QSpacerItem;

namespace pomarel {

class HeadlineText;
class RosterBar;

// The top of the Agents tab. Urgent while anyone waits: "N agents waiting for
// you" (the count in amber), an 8 pt roster bar and a legend of chips with the
// counts per status. Calm otherwise: "Nobody is waiting for you · N working"
// over a 5 pt bar. The working and idle segments and chips switch the list's
// filter on and off; waiting has no filter.
class AgentsHeader : public QWidget {
    Q_OBJECT
public:
    explicit AgentsHeader(QWidget* parent = nullptr);

    AgentCounts counts() const { return m_counts; }
    void setCounts(const AgentCounts& counts);
    std::optional<AgentFilter> filter() const { return m_filter; }
    void setFilter(std::optional<AgentFilter> filter);
    bool isUrgent() const { return m_counts.waiting >= 1; }

    // Choosing a bucket: waiting does nothing; working or idle sets that
    // filter, or clears it when it is the one in force.
    void toggle(AgentBucket bucket);

    // The line as it reads ("2 agents waiting for you").
    QString lineText() const;
    // The line in view, and whether its count is rolling to a new number.
    QWidget* lineView() const;
    bool isRolling() const;
    RosterBar* rosterBar() const { return m_bar; }
    // The legend's chips, in bucket order (empty while calm).
    QList<QWidget*> legendChips() const;

Q_SIGNALS:
    void filterChanged(std::optional<pomarel::AgentFilter> filter);

private:
    void rebuild();
    HeadlineText* line() const;

    AgentCounts m_counts;
    std::optional<AgentFilter> m_filter;
    HeadlineText* m_urgentLine;
    HeadlineText* m_calmLine;
    RosterBar* m_bar;
    QWidget* m_legend;
    QHBoxLayout* m_legendRow;
    QVBoxLayout* m_stack;
    std::array<QWidget*, 3> m_chips {}; // one per bucket, in bucket order
    QSpacerItem* m_lineGap = nullptr;
    QSpacerItem* m_legendGap = nullptr;
    bool m_built = false;
    bool m_wasUrgent = false;
};

} // namespace pomarel
