#pragma once

#include "Model/AgentRow.h"
#include "Model/ColumnTotals.h"
#include "Model/ProcessKey.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

namespace pomarel {

// The Agents tab's bucket filter: `working` admits working rows, `idle`
// admits ready, idle and paused rows.
enum class AgentFilter { working, idle };

// How an agent entry is drawn: the longest-waiting agent as the lead card,
// other waiting agents as waiting rows, everyone else as plain lines.
enum class AgentRole { lead, waiting, line };

// The buckets of the roster bar and legend chips, in this order.
enum class AgentBucket { waiting, working, idle };
inline constexpr AgentBucket allAgentBuckets[] = {AgentBucket::waiting, AgentBucket::working, AgentBucket::idle};

// The two looks of the Agents tab's header.
enum class AgentHeaderMode { urgent, calm };

// The heading of a section of non-waiting agents.
struct AgentSectionTitle {
    enum class Kind { filtered, otherAgents, working, idle, byProject };
    Kind kind = Kind::otherAgents;
    AgentFilter filter = AgentFilter::working; // meaningful for `filtered` only

    static AgentSectionTitle filtered(AgentFilter filter) { return {Kind::filtered, filter}; }
    static AgentSectionTitle of(Kind kind) { return {kind, AgentFilter::working}; }

    bool operator==(const AgentSectionTitle&) const = default;
};
size_t qHash(const AgentSectionTitle& title, size_t seed = 0) noexcept;

// A project group's header: its key, the statuses of its rows in row order,
// and whether it is shown collapsed.
struct AgentGroupSummary {
    QString project;
    QList<AgentStatus> statuses;
    bool isCollapsed = false;
    bool operator==(const AgentGroupSummary&) const = default;
};

// One entry of the list: an agent, a section heading or a project group header.
struct AgentListItem {
    class ID {
    public:
        static ID agent(ProcessKey member) { return ID(member); }
        static ID section(AgentSectionTitle title) { return ID(title); }
        static ID group(QString project) { return ID(std::move(project)); }

        const ProcessKey* agentMember() const { return std::get_if<ProcessKey>(&m_value); }
        const AgentSectionTitle* sectionTitle() const { return std::get_if<AgentSectionTitle>(&m_value); }
        const QString* groupProject() const { return std::get_if<QString>(&m_value); }

        bool operator==(const ID&) const = default;

    private:
        template <typename T>
        explicit ID(T value)
            : m_value(std::move(value))
        { }
        std::variant<ProcessKey, AgentSectionTitle, QString> m_value;
    };

    struct Agent {
        // Into the plan's share of the rows it was built from (rows are large
        // and a plan is built at every refresh): valid while that plan, or a
        // copy of it, lives.
        const AgentRow* row = nullptr;
        AgentRole role = AgentRole::line;
        bool indented = false;
        bool operator==(const Agent& other) const
        {
            return (row == other.row || (row && other.row && *row == *other.row)) && role == other.role
                && indented == other.indented;
        }
    };
    struct Section {
        AgentSectionTitle title;
        bool showsColumns = false; // the heading shows the list's column captions
        bool operator==(const Section&) const = default;
    };
    struct Group {
        AgentGroupSummary summary;
        bool operator==(const Group&) const = default;
    };
    using Content = std::variant<Agent, Section, Group>;

    ID id;
    Content content;

    bool operator==(const AgentListItem&) const = default;
};

size_t qHash(const AgentListItem::ID& id, size_t seed = 0) noexcept;

// Rows per bucket; `idle` counts ready, idle and paused rows together.
struct AgentCounts {
    int waiting = 0;
    int working = 0;
    int idle = 0;

    AgentCounts() = default;
    explicit AgentCounts(const QList<AgentRow>& rows);
    bool operator==(const AgentCounts&) const = default;
};

// The Agents tab's list, built from scratch from the displayed rows, the open
// waits' starts, the bucket filter, the search text and the collapsed
// projects: waiting agents first (never filtered or searched), then the other
// rows that pass filter and search, flat under a heading or grouped by project
// once 13 or more non-waiting rows are given.
class AgentListPlan {
public:
    // Rows with this many non-waiting agents or more are grouped by project.
    static constexpr int groupingThreshold = 13;

    struct LayoutEntry {
        struct Shape {
            enum class Kind { agent, section, group };
            Kind kind = Kind::agent;
            AgentRole role = AgentRole::line; // agent
            bool flag = false; // agent: indented; section: columns; group: collapsed
            bool operator==(const Shape&) const = default;
        };
        AgentListItem::ID id;
        Shape shape;
        bool operator==(const LayoutEntry&) const = default;
    };

    AgentListPlan(const QList<AgentRow>& agents, const QHash<ProcessKey, QDateTime>& waitStarts,
        std::optional<AgentFilter> filter, const QString& query, const QSet<QString>& collapsed);

    QList<AgentListItem> items;
    AgentCounts counts; // over every row given
    int hiddenCount = 0; // non-waiting rows the filter or search hides
    bool isGrouped = false; // decided before filter and search
    QHash<ProcessKey, QDateTime> waitStarts; // as given
    // The waiting rows, then the matched rows in line order, those of
    // collapsed groups included (worked out when asked).
    QList<AgentRow> matchingAgents() const;
    ColumnTotals totals; // over every row given

    // Each item's id and shape: what the list's move animation keys on.
    QList<LayoutEntry> layoutKey() const;
    // The agent entries' ids, in item order (headings are never selected).
    QList<AgentListItem::ID> selectableIDs() const;
    // The lead card's id; nothing when no agent waits.
    std::optional<AgentListItem::ID> leadID() const;
    // The row of the first agent entry with `id`; nothing for headings and unknown ids.
    std::optional<AgentRow> agent(const AgentListItem::ID& id) const;

    // The order of non-waiting rows: status (working, ready, paused, idle),
    // project (named ones naturally ordered, "—" last), kind name, older
    // process, lower pid.
    static bool lineOrder(const AgentRow& a, const AgentRow& b);

private:
    QList<AgentRow> m_rows; // shares the given rows' storage; the items point into it
    QList<const AgentRow*> m_collapsedRows; // matched rows that collapsed groups leave out of `items`
};

} // namespace pomarel
