#include "Model/AgentListPlan.h"

#include "Platform/Text.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace pomarel {

namespace {

const QString kNoProject = QStringLiteral("\u2014");

int lineRank(AgentStatus status)
{
    switch (status) {
    case AgentStatus::waiting:
        return 0;
    case AgentStatus::working:
        return 1;
    case AgentStatus::ready:
        return 2;
    case AgentStatus::paused:
        return 3;
    case AgentStatus::idle:
        return 4;
    }
    return 5;
}

bool admits(AgentFilter filter, AgentStatus status)
{
    if (filter == AgentFilter::working)
        return status == AgentStatus::working;
    return status == AgentStatus::ready || status == AgentStatus::idle || status == AgentStatus::paused;
}

// `query` must already be trimmed and lowercased.
bool matchesSearch(const AgentRow& row, const QString& query)
{
    const auto has = [&query](const std::optional<QString>& text) { return text && text->toLower().contains(query); };
    return row.kind.displayName().toLower().contains(query) || has(row.teamMember()) || has(row.project())
        || has(row.gitBranch()) || has(row.taskTitle) || has(row.cwd()) || has(row.host()) || has(row.tty())
        || QString::number(row.pid).contains(query);
}

// compareProjects on precomputed keys: equal names are the same, "—" goes last.
// Keys are made once per distinct name, so the same name is the same key.
int compareProjectKeys(const Text::NaturalKey& a, const Text::NaturalKey& b)
{
    if (&a == &b || a.text() == b.text())
        return 0;
    if (a.text() == kNoProject)
        return 1;
    if (b.text() == kNoProject)
        return -1;
    return a.compare(b);
}

// A row with the keys of the line order worked out once: the project's and
// the kind's places among the names present, so that sorting compares
// integers instead of collating strings on every step.
struct Keyed {
    const AgentRow* row;
    // The status rank, the project's place ("—" last) and the kind's place
    // in the natural order of their names, in one number (while the places
    // are worked out, the names' indexes); then the row's start and pid, so
    // that sorting reads no row.
    quint64 order;
    quint64 startSec;
    qint32 pid;
    qint32 project; // the project's place, once known
};

constexpr int kNameBits = 28;
constexpr quint64 kNameMask = (quint64(1) << kNameBits) - 1;

quint64 lineKey(int rank, int project, int kind)
{
    return (quint64(rank) << (2 * kNameBits)) | (quint64(quint32(project)) << kNameBits) | quint64(quint32(kind));
}

// The distinct names of one key (projects or kinds), each collated once, and
// then each given its place in the order `compare` makes of them. A name is
// looked up cheaply first (the kind, or the project among the last few
// seen), so that most rows neither copy nor hash a string.
class NamePlaces {
public:
    int indexOf(const QString& text)
    {
        const auto it = m_index.constFind(text);
        if (it != m_index.cend())
            return *it;
        m_keys.emplace_back(text);
        const int index = int(m_keys.size() - 1);
        m_index.insert(text, index);
        return index;
    }

    // A project's place by its text, kept in the row's shared part. The
    // last few texts are asked first, by their storage (rows made in one
    // pass share it) and then by value (a few short comparisons cost less
    // than hashing the text): most rows share one of a few projects.
    int indexOfProject(const AgentRow& row)
    {
        const QString* kept = row.keptUsageProject();
        if (!kept)
            return indexOf(row.usageProject());
        const QStringView text(*kept);
        for (const Recent& recent : m_recent) {
            if (recent.data == text.data() && recent.size == text.size())
                return recent.index;
        }
        for (const Recent& recent : m_recent) {
            if (recent.size == text.size() && QStringView(recent.data, recent.size) == text)
                return recent.index;
        }
        const int index = indexOf(*kept);
        // The key's own text, which lives as long as this.
        const QString& known = key(index).text();
        m_recent[m_nextRecent] = Recent {known.constData(), known.size(), index};
        m_nextRecent = (m_nextRecent + 1) % std::size(m_recent);
        return index;
    }

    int indexOfKind(const AgentKind& kind)
    {
        if (!kind.isCustom()) {
            const std::size_t which = std::size_t(kind.which());
            if (which >= m_byCase.size())
                m_byCase.resize(which + 1, -1);
            if (m_byCase[which] < 0)
                m_byCase[which] = indexOf(kind.displayName());
            return m_byCase[which];
        }
        const auto it = m_byKind.constFind(kind);
        if (it != m_byKind.cend())
            return *it;
        const int index = indexOf(kind.displayName());
        m_byKind.insert(kind, index);
        return index;
    }

    // Each name's place (by index) in the order of `compare`.
    template <typename Compare>
    std::vector<int> places(Compare compare) const
    {
        std::vector<int> order(m_keys.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::sort(order.begin(), order.end(),
            [&](int a, int b) { return compare(m_keys[std::size_t(a)], m_keys[std::size_t(b)]) < 0; });
        std::vector<int> place(m_keys.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            place[std::size_t(order[i])] = int(i);
        return place;
    }

    const Text::NaturalKey& key(int index) const { return m_keys[std::size_t(index)]; }
    qsizetype size() const { return qsizetype(m_keys.size()); }

private:
    struct Recent {
        const QChar* data = nullptr;
        qsizetype size = -1; // unused: matches no text
        int index = 0;
    };
    QHash<QString, int> m_index;
    Recent m_recent[16];
    std::size_t m_nextRecent = 0;
    QHash<AgentKind, int> m_byKind; // custom kinds
    std::vector<int> m_byCase; // built-in kinds by their case; -1: not yet
    std::deque<Text::NaturalKey> m_keys;
};

} // namespace

size_t qHash(const AgentSectionTitle& title, size_t seed) noexcept
{
    return qHashMulti(seed, int(title.kind), title.kind == AgentSectionTitle::Kind::filtered ? int(title.filter) : 0);
}

size_t qHash(const AgentListItem::ID& id, size_t seed) noexcept
{
    if (const auto* member = id.agentMember())
        return qHashMulti(seed, 0, *member);
    if (const auto* title = id.sectionTitle())
        return qHashMulti(seed, 1, *title);
    return qHashMulti(seed, 2, *id.groupProject());
}

AgentCounts::AgentCounts(const QList<AgentRow>& rows)
{
    for (const AgentRow& row : rows) {
        switch (row.status) {
        case AgentStatus::waiting:
            ++waiting;
            break;
        case AgentStatus::working:
            ++working;
            break;
        case AgentStatus::ready:
        case AgentStatus::idle:
        case AgentStatus::paused:
            ++idle;
            break;
        }
    }
}

bool AgentListPlan::lineOrder(const AgentRow& a, const AgentRow& b)
{
    if (lineRank(a.status) != lineRank(b.status))
        return lineRank(a.status) < lineRank(b.status);
    const Text::NaturalKey projectA(a.usageProject());
    const Text::NaturalKey projectB(b.usageProject());
    if (const int order = compareProjectKeys(projectA, projectB); order != 0)
        return order < 0;
    const Text::NaturalKey kindA(a.kind.displayName());
    const Text::NaturalKey kindB(b.kind.displayName());
    if (const int order = kindA.compare(kindB); order != 0)
        return order < 0;
    if (a.startSec != b.startSec)
        return a.startSec < b.startSec;
    return a.pid < b.pid;
}

AgentListPlan::AgentListPlan(const QList<AgentRow>& agents, const QHash<ProcessKey, QDateTime>& starts,
    std::optional<AgentFilter> filter, const QString& query, const QSet<QString>& collapsed)
    : counts(agents)
    , waitStarts(starts)
    , m_rows(agents)
{
    // The columns' sums as ColumnTotals makes them, in the rows' order.
    for (const AgentRow& row : agents) {
        if (row.cpuPercent)
            totals.cpuPercent += *row.cpuPercent;
        if (row.memoryBytes)
            totals.memoryBytes += *row.memoryBytes;
    }

    // Waiting rows by the start of their wait: dated ones first, earliest
    // first; undated ones after them; ties keep the given order.
    struct Waiting {
        const AgentRow* row;
        std::optional<QDateTime> start;
    };
    QList<Waiting> waiting;
    std::vector<const AgentRow*> others;
    others.reserve(std::size_t(m_rows.size()));
    for (const AgentRow& row : std::as_const(m_rows)) {
        if (row.status == AgentStatus::waiting) {
            const auto it = starts.constFind(row.member());
            waiting.append({&row, it == starts.cend() ? std::nullopt : std::optional(*it)});
        } else {
            others.push_back(&row);
        }
    }
    std::stable_sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
        if (a.start && b.start)
            return *a.start < *b.start;
        return a.start.has_value() && !b.start.has_value();
    });

    const QString q = Text::trimmedBlanks(query).toLower();
    // One collation key per distinct project and kind name; the rows then
    // carry the names' places in the order.
    NamePlaces projectNames;
    NamePlaces kindNames;
    QList<Keyed> matched;
    matched.reserve(qsizetype(others.size()));
    for (const AgentRow* row : others) {
        if (filter && !admits(*filter, row->status))
            continue;
        if (!q.isEmpty() && !matchesSearch(*row, q))
            continue;
        matched.append(Keyed {row,
            lineKey(lineRank(row->status), projectNames.indexOfProject(*row), kindNames.indexOfKind(row->kind)),
            row->startSec, row->pid, 0});
    }
    const std::vector<int> projectPlace = projectNames.places(compareProjectKeys);
    const std::vector<int> kindPlace
        = kindNames.places([](const Text::NaturalKey& a, const Text::NaturalKey& b) { return a.compare(b); });
    for (Keyed& k : matched) {
        k.project = projectPlace[std::size_t((k.order >> kNameBits) & kNameMask)];
        k.order = lineKey(int(k.order >> (2 * kNameBits)), k.project, kindPlace[std::size_t(k.order & kNameMask)]);
    }
    std::stable_sort(matched.begin(), matched.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order)
            return a.order < b.order;
        if (a.startSec != b.startSec)
            return a.startSec < b.startSec;
        return a.pid < b.pid;
    });

    hiddenCount = int(qsizetype(others.size()) - matched.size());
    isGrouped = qsizetype(others.size()) >= groupingThreshold;

    // Rows are large: reserve once (a section, and a header per project when
    // grouped) rather than moving them on every growth.
    items.reserve(waiting.size() + matched.size() + 3 + (isGrouped ? projectNames.size() : 0));
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        const AgentRow& row = *waiting[i].row;
        items.append({AgentListItem::ID::agent(row.member()),
            AgentListItem::Agent {&row, i == 0 ? AgentRole::lead : AgentRole::waiting, false}});
    }
    if (matched.isEmpty())
        return;

    const auto section = [this](AgentSectionTitle title, bool columns) {
        items.append({AgentListItem::ID::section(title), AgentListItem::Section {title, columns}});
    };
    const auto line = [this](const AgentRow& row, bool indented) {
        items.append({AgentListItem::ID::agent(row.member()), AgentListItem::Agent {&row, AgentRole::line, indented}});
    };

    if (isGrouped) {
        section(filter ? AgentSectionTitle::filtered(*filter)
                       : AgentSectionTitle::of(waiting.isEmpty() ? AgentSectionTitle::Kind::byProject
                                                                 : AgentSectionTitle::Kind::otherAgents),
            true);
        // Groups in project order; the matched rows are already in line
        // order, so each group's share of them is too.
        std::vector<std::vector<const AgentRow*>> byPlace(std::size_t(projectNames.size()));
        std::vector<int> indexAt(std::size_t(projectNames.size()));
        for (std::size_t index = 0; index < projectPlace.size(); ++index)
            indexAt[std::size_t(projectPlace[index])] = int(index);
        for (const Keyed& k : matched)
            byPlace[std::size_t(k.project)].push_back(k.row);
        for (std::size_t place = 0; place < byPlace.size(); ++place) {
            const std::vector<const AgentRow*>& rows = byPlace[place];
            if (rows.empty())
                continue;
            const QString& project = projectNames.key(indexAt[place]).text();
            AgentGroupSummary summary {project, {}, q.isEmpty() && collapsed.contains(project)};
            summary.statuses.reserve(qsizetype(rows.size()));
            for (const AgentRow* row : rows)
                summary.statuses.append(row->status);
            const bool isCollapsed = summary.isCollapsed;
            items.append({AgentListItem::ID::group(project), AgentListItem::Group {std::move(summary)}});
            for (const AgentRow* row : rows) {
                if (isCollapsed)
                    m_collapsedRows.append(row);
                else
                    line(*row, true);
            }
        }
        return;
    }

    if (filter || !waiting.isEmpty()) {
        section(
            filter ? AgentSectionTitle::filtered(*filter) : AgentSectionTitle::of(AgentSectionTitle::Kind::otherAgents),
            true);
        for (const Keyed& k : matched)
            line(*k.row, false);
        return;
    }
    const auto firstRest = std::stable_partition(
        matched.begin(), matched.end(), [](const Keyed& k) { return k.row->status == AgentStatus::working; });
    const bool anyWorking = firstRest != matched.begin();
    if (anyWorking) {
        section(AgentSectionTitle::of(AgentSectionTitle::Kind::working), true);
        for (auto it = matched.begin(); it != firstRest; ++it)
            line(*it->row, false);
    }
    if (firstRest != matched.end()) {
        section(AgentSectionTitle::of(AgentSectionTitle::Kind::idle), !anyWorking);
        for (auto it = firstRest; it != matched.end(); ++it)
            line(*it->row, false);
    }
}

QList<AgentRow> AgentListPlan::matchingAgents() const
{
    QList<AgentRow> waiting;
    QList<AgentRow> lines;
    for (const AgentRow* row : m_collapsedRows)
        lines.append(*row);
    for (const AgentListItem& item : items) {
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content))
            (agent->role == AgentRole::line ? lines : waiting).append(*agent->row);
    }
    std::stable_sort(lines.begin(), lines.end(), &AgentListPlan::lineOrder);
    return waiting + lines;
}

QList<AgentListPlan::LayoutEntry> AgentListPlan::layoutKey() const
{
    using Shape = LayoutEntry::Shape;
    QList<LayoutEntry> result;
    result.reserve(items.size());
    for (const AgentListItem& item : items) {
        Shape shape;
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content))
            shape = Shape {Shape::Kind::agent, agent->role, agent->indented};
        else if (const auto* section = std::get_if<AgentListItem::Section>(&item.content))
            shape = Shape {Shape::Kind::section, AgentRole::line, section->showsColumns};
        else
            shape = Shape {
                Shape::Kind::group, AgentRole::line, std::get<AgentListItem::Group>(item.content).summary.isCollapsed};
        result.append({item.id, shape});
    }
    return result;
}

QList<AgentListItem::ID> AgentListPlan::selectableIDs() const
{
    QList<AgentListItem::ID> result;
    for (const AgentListItem& item : items) {
        if (std::holds_alternative<AgentListItem::Agent>(item.content))
            result.append(item.id);
    }
    return result;
}

std::optional<AgentListItem::ID> AgentListPlan::leadID() const
{
    for (const AgentListItem& item : items) {
        const auto* agent = std::get_if<AgentListItem::Agent>(&item.content);
        if (agent && agent->role == AgentRole::lead)
            return item.id;
    }
    return std::nullopt;
}

std::optional<AgentRow> AgentListPlan::agent(const AgentListItem::ID& id) const
{
    if (!id.agentMember())
        return std::nullopt;
    for (const AgentListItem& item : items) {
        if (item.id != id)
            continue;
        if (const auto* agent = std::get_if<AgentListItem::Agent>(&item.content))
            return *agent->row;
    }
    return std::nullopt;
}

} // namespace pomarel
