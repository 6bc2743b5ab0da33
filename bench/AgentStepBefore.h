#pragma once

// The agents step's pieces as they were when its cost was first measured
// against its goal (commit 018b6d7), kept word for word as the peer the step
// is measured beside in the same run: the agent row (one large record built
// field by field at every pass), its builder, the display debouncer and the
// tracker of work stretches (each making its maps anew at every update), the
// wait tracker, the port owners' walk through the process table's entries,
// the list's plan with its items, and the process key's hash. What they need
// from the rest of the tree and that has not changed since is today's:
// agent kinds, statuses, sessions, Orca states, terminal locators, the
// process table, status resolution, the calendar's day arithmetic and the
// list's small records that hold no row.

#include "Model/AgentListPlan.h"
#include "Model/AgentProcess.h"
#include "Model/AgentRow.h"
#include "Model/WaitSnapshot.h"
#include "Platform/Calendar.h"
#include "Platform/Clock.h"
#include "Platform/Text.h"
#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Processes/ProcessTable.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <deque>
#include <variant>
#include <vector>

namespace pomarel::bench::before {

// ---- The process key, with its hash of two mixes -----------------------------

struct ProcessKey {
    qint32 pid = 0;
    quint64 startSec = 0;

    friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
};

inline size_t qHash(const ProcessKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.pid, key.startSec);
}

namespace AgentController {
using Member = ProcessKey;
}

// ---- The agent row ------------------------------------------------------------

// The displayed state of one running coding agent. Built afresh at every
// agent refresh; the monitor fills `taskTitle` and `toolCall` afterwards.
struct AgentRow {
    qint32 pid = 0;
    AgentKind kind = AgentKind::claude;
    std::optional<QString> cwd;
    std::optional<QString> host; // the application hosting its terminal
    std::optional<QString> tty;
    quint64 startSec = 0;
    // Start time in clock ticks after boot, exact: what an action checks
    // before it signals the agent (0 when not known).
    quint64 startTicks = 0;
    // The process ran another program before the agent's (see
    // AgentProcess): the agent's age counts from `programStartSec` then,
    // and is not known when that is 0.
    bool programReplaced = false;
    quint64 programStartSec = 0;
    AgentStatus status = AgentStatus::idle;
    std::optional<double> cpuPercent; // of the whole tree, in percent of one core
    std::optional<quint64> memoryBytes;
    // Child processes that lived across more than one refresh (a command
    // started and ended between two refreshes does not make the agent one
    // with children).
    int childCount = 0;
    // The processes that run the agent's own program under its launcher
    // (see AgentProcess::program).
    QList<qint32> program;
    std::optional<QString> teamMember;
    std::optional<TerminalLocator> terminal;
    std::optional<QString> gitBranch;
    std::optional<QString> project; // the repository root's folder name
    std::optional<QString> projectSubpath; // cwd below the repository root, no leading "/"
    std::optional<OrcaAgentState> orcaState;
    std::optional<QString> orcaPaneKey;
    SessionRead sessionRead = SessionRead::unavailable();
    AgentStatusSource statusSource = AgentStatusSource::cpu;
    std::optional<QDateTime> statusSince;
    std::optional<QString> waitingFor;
    std::optional<QString> claudeSessionId;
    std::optional<QString> taskTitle;
    std::optional<AgentToolCall> toolCall;

    qint32 id() const { return pid; }
    // The process across refreshes: a reused pid is another member.
    ProcessKey member() const { return {pid, startSec}; }
    // The agent's name for people and notices: display name, team member and
    // folder name, those present, joined by " · ".
    QString label() const;
    // The project the list groups the agent under: `project`, else the
    // folder name of `cwd`, else "—".
    QString usageProject() const;

    bool operator==(const AgentRow&) const = default;
};

// The last non-empty piece of a path: "shop" for "/a/shop/" and nothing
// (empty) for "/", "" or no path.
inline QStringView folderView(const std::optional<QString>& path)
{
    if (!path)
        return {};
    qsizetype end = path->size();
    while (end > 0 && path->at(end - 1) == u'/')
        --end;
    if (end == 0)
        return {};
    const qsizetype slash = path->lastIndexOf(u'/', end - 1);
    return QStringView(*path).mid(slash + 1, end - slash - 1);
}

inline QString AgentRow::label() const
{
    // Built in one piece: a label is made for every agent that owns a port at every refresh.
    const QLatin1StringView separator(" \xB7 ");
    const QString name = kind.displayName();
    const QStringView folder = folderView(cwd);
    QString label;
    label.reserve(name.size() + (teamMember ? separator.size() + teamMember->size() : 0)
        + (folder.isEmpty() ? 0 : separator.size() + folder.size()));
    label.append(name);
    if (teamMember)
        label.append(separator).append(*teamMember);
    if (!folder.isEmpty())
        label.append(separator).append(folder);
    return label;
}

inline QString AgentRow::usageProject() const
{
    if (project)
        return *project;
    if (const QStringView folder = folderView(cwd); !folder.isEmpty())
        return folder.toString();
    return QStringLiteral("\u2014");
}

// ---- The rows' builder and the port owners ------------------------------------

inline SessionRead sessionRead(const ClaudeSession* session)
{
    if (!session || !session->status)
        return SessionRead::unavailable();
    if (*session->status == ClaudeSession::Status::waiting)
        return SessionRead::waiting(session->waitingFor);
    return SessionRead::notWaiting();
}

inline QString lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    if (slash == 0 && end == 1)
        return QStringLiteral("/");
    return path.mid(slash + 1, end - slash - 1);
}

inline QList<AgentRow> rows(const QList<AgentProcess>& agents, const QHash<qint32, AgentTreeUsage>& usage,
    const QHash<qint32, double>& cpuPercent, const QSet<qint32>& paused, const QHash<QString, OrcaAgentState>& orca,
    const QHash<qint32, ClaudeSession>& claude, const QDateTime& now)
{
    using AgentRowBuilder::resolve;
    using AgentRowBuilder::Resolution;
    // Each agent's evidence and status first; the rows are large, so they
    // are built once, straight into their place in the order.
    struct Found {
        const AgentProcess* agent;
        const AgentTreeUsage* sample;
        std::optional<double> cpu;
        const OrcaAgentState* orcaState;
        const ClaudeSession* session;
        Resolution resolution;
    };
    std::vector<Found> found;
    found.reserve(std::size_t(agents.size()));
    for (const AgentProcess& agent : agents) {
        const auto sampleIt = usage.constFind(agent.pid);
        const AgentTreeUsage* sample = sampleIt == usage.cend() ? nullptr : &*sampleIt;
        const auto cpuIt = cpuPercent.constFind(agent.pid);
        const std::optional<double> cpu = cpuIt == cpuPercent.cend() ? std::nullopt : std::optional(*cpuIt);

        const OrcaAgentState* orcaState = nullptr;
        if (agent.orcaPaneKey) {
            const auto it = orca.constFind(*agent.orcaPaneKey);
            if (it != orca.cend())
                orcaState = &*it;
        }
        // Only Claude Code has session files; another kind never takes one,
        // even under its pid.
        const ClaudeSession* session = nullptr;
        if (agent.kind == AgentKind::claude) {
            const auto it = claude.constFind(agent.pid);
            if (it != claude.cend())
                session = &*it;
        }
        found.push_back(
            {&agent, sample, cpu, orcaState, session, resolve(paused.contains(agent.pid), orcaState, session, cpu, now)});
    }
    // Ordered by status, then larger memory first, then pid: small keys are
    // sorted, not the evidence.
    struct Key {
        AgentStatus status;
        quint64 memory;
        qint32 pid;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        keys.push_back({f.resolution.status, f.sample ? f.sample->memoryBytes : 0, f.agent->pid, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.status != b.status)
            return a.status < b.status;
        if (a.memory != b.memory)
            return a.memory > b.memory;
        return a.pid < b.pid;
    });

    QList<AgentRow> result;
    result.reserve(agents.size());
    // Agents in one folder share its project name and place below the
    // repository root, rather than each cutting them out again.
    struct Place {
        QString root;
        QString project;
        std::optional<QString> subpath;
    };
    QHash<QString, Place> places;
    for (const Key& key : keys) {
        Found& f = found[key.index];
        const AgentProcess& agent = *f.agent;
        AgentRow& row = result.emplace_back();
        row.pid = agent.pid;
        row.kind = agent.kind;
        row.startSec = agent.startSec;
        row.startTicks = agent.startTicks;
        row.programReplaced = agent.programReplaced;
        row.programStartSec = agent.programStartSec;
        row.tty = agent.tty;
        row.host = agent.host;
        row.teamMember = agent.teamMember;
        row.terminal = agent.terminal;
        row.orcaPaneKey = agent.orcaPaneKey;
        row.program = agent.program;
        if (const AgentTreeUsage* sample = f.sample) {
            row.cwd = sample->cwd;
            row.memoryBytes = sample->memoryBytes;
            row.gitBranch = sample->gitBranch;
            row.childCount = sample->childCount;
            if (sample->repository) {
                const QString& root = sample->repository->root;
                const QString& cwd = sample->cwd.value_or(QString());
                auto place = places.constFind(cwd);
                if (place == places.cend() || place->root != root) {
                    std::optional<QString> subpath;
                    if (cwd.size() > root.size() + 1 && cwd.startsWith(root) && cwd.at(root.size()) == u'/')
                        subpath = cwd.mid(root.size() + 1);
                    place = places.insert(cwd, Place {root, lastPathComponent(root), std::move(subpath)});
                }
                row.project = place->project;
                row.projectSubpath = place->subpath;
            }
        }
        row.cpuPercent = f.cpu;
        row.status = f.resolution.status;
        row.statusSource = f.resolution.source;
        row.statusSince = std::move(f.resolution.since);
        row.waitingFor = std::move(f.resolution.waitingFor);
        if (f.orcaState)
            row.orcaState = *f.orcaState;
        if (f.session)
            row.claudeSessionId = f.session->sessionId;
        row.sessionRead = sessionRead(f.session);
    }
    return result;
}

inline QHash<qint32, QString> owners(const QSet<qint32>& portPids, const ProcessTable& table, const QList<AgentRow>& agents)
{
    // Labels are made only for the agents that own a port.
    QHash<qint32, const AgentRow*> byPid;
    byPid.reserve(agents.size());
    for (const AgentRow& row : agents)
        if (!byPid.contains(row.pid)) // the first row of a pid wins
            byPid.insert(row.pid, &row);
    QHash<qint32, QString> result;
    if (byPid.isEmpty())
        return result;
    QHash<qint32, QString> labels;
    const auto labelOf = [&labels](const AgentRow* row) {
        auto it = labels.find(row->pid);
        if (it == labels.end())
            it = labels.insert(row->pid, row->label());
        return *it;
    };
    result.reserve(portPids.size());
    for (const qint32 pid : portPids) {
        // The process itself, then its ancestors up to pid 1 (a chain is
        // never longer than the table, which also ends a loop in it).
        qint32 p = pid;
        for (qsizetype steps = 0; p > 1 && steps <= table.entries.size(); ++steps) {
            if (const auto it = byPid.constFind(p); it != byPid.cend()) {
                result.insert(pid, labelOf(*it));
                break;
            }
            const ProcessEntry* entry = table.entry(p);
            if (!entry)
                break;
            p = entry->ppid;
        }
    }
    return result;
}

// ---- The display debouncer and the tracker of work stretches ------------------

inline bool isCpuDecided(const AgentRow& row)
{
    return row.statusSource == AgentStatusSource::cpu
        && (row.status == AgentStatus::working || row.status == AgentStatus::idle);
}

class DisplayStatusDebouncer {
public:
    struct Pending {
        AgentStatus status = AgentStatus::idle;
        int count = 0;
    };

    void update(const QList<AgentRow>& rows)
    {
        QHash<AgentController::Member, AgentStatus> shown;
        shown.reserve(m_shown.size());
        QHash<AgentController::Member, Pending> pending;
        for (const AgentRow& row : rows) {
            if (!isCpuDecided(row))
                continue;
            const AgentController::Member member = row.member();
            const auto oldShown = m_shown.constFind(member);
            if (oldShown == m_shown.cend() || *oldShown == row.status) {
                shown.insert(member, row.status);
                continue;
            }
            const auto oldPending = m_pending.constFind(member);
            const int count
                = (oldPending != m_pending.cend() && oldPending->status == row.status) ? oldPending->count + 1 : 1;
            if (count >= 2) {
                shown.insert(member, row.status);
            } else {
                shown.insert(member, *oldShown);
                pending.insert(member, Pending {row.status, count});
            }
        }
        m_shown = std::move(shown);
        m_pending = std::move(pending);
    }

    QList<AgentRow> apply(const QList<AgentRow>& rows) const
    {
        QList<AgentRow> result = rows;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const AgentRow& row = rows.at(i);
            if (!isCpuDecided(row))
                continue;
            const auto shown = m_shown.constFind(row.member());
            if (shown != m_shown.cend() && *shown != row.status)
                result[i].status = *shown;
        }
        return result;
    }

private:
    QHash<AgentController::Member, AgentStatus> m_shown;
    QHash<AgentController::Member, Pending> m_pending;
};

class StatusTransitionTracker {
public:
    struct Observation {
        AgentController::Member id;
        AgentStatus status = AgentStatus::idle;
    };
    struct Stretch {
        QDateTime start;
        QDateTime lastWorking;
    };

    QList<AgentController::Member> update(const QList<Observation>& agents, const QDateTime& now, double minWork,
        double idleDebounce, const QSet<AgentController::Member>& excluded)
    {
        QSet<AgentController::Member> seen;
        QList<AgentController::Member> finished;
        for (const Observation& agent : agents) {
            auto stretch = m_stretches.find(agent.id);
            if (excluded.contains(agent.id)) {
                if (stretch != m_stretches.end()) {
                    m_stretches.erase(stretch);
                    seen.remove(agent.id);
                }
                continue;
            }
            switch (agent.status) {
            case AgentStatus::working:
                if (stretch == m_stretches.end())
                    m_stretches.insert(agent.id, Stretch {now, now});
                else
                    stretch->lastWorking = now;
                seen.insert(agent.id);
                break;
            case AgentStatus::ready:
            case AgentStatus::idle:
                if (stretch == m_stretches.end())
                    break;
                if (secondsBetween(stretch->lastWorking, now) < idleDebounce) {
                    seen.insert(agent.id);
                    break;
                }
                if (secondsBetween(stretch->start, stretch->lastWorking) >= minWork)
                    finished.append(agent.id);
                m_stretches.erase(stretch);
                seen.remove(agent.id);
                break;
            case AgentStatus::waiting:
            case AgentStatus::paused:
                if (stretch != m_stretches.end()) {
                    m_stretches.erase(stretch);
                    seen.remove(agent.id);
                }
                break;
            }
        }
        if (seen.size() != m_stretches.size())
            m_stretches.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
        return finished;
    }

private:
    QHash<AgentController::Member, Stretch> m_stretches;
};


// ---- The wait tracker ---------------------------------------------------------

struct WaitTotal {
    QString label;
    double seconds = 0;
};

struct WaitingAgent {
    ProcessKey member;
    QString label;
    QDateTime since;
};

struct WaitSnapshot {
    QList<WaitingAgent> queue;
    QHash<ProcessKey, WaitTotal> today;

    QHash<ProcessKey, QDateTime> starts() const
    {
        QHash<ProcessKey, QDateTime> result;
        result.reserve(queue.size());
        for (const WaitingAgent& agent : queue) {
            auto it = result.find(agent.member);
            if (it == result.end())
                result.insert(agent.member, agent.since);
            else if (agent.since < *it)
                *it = agent.since;
        }
        return result;
    }
};

// Seconds from the later of `since` and `from` up to `now`; never negative.
inline double countedToday(const QDateTime& since, const QDateTime& from, const QDateTime& now)
{
    const QDateTime& start = since > from ? since : from;
    return std::max(0.0, secondsBetween(start, now));
}

class WaitTracker {
public:
    struct Waiting {
        AgentController::Member member;
        QString label;
        std::optional<QDateTime> since;
    };

    WaitSnapshot update(const QList<Waiting>& waiting, const QDateTime& now, const Calendar& calendar);

private:
    struct OpenWait {
        QString label;
        QDateTime since;
        bool operator==(const OpenWait&) const = default;
    };
    QHash<AgentController::Member, OpenWait> m_open;
    QHash<AgentController::Member, WaitTotal> m_closedToday;
    std::optional<QDateTime> m_day;
    std::optional<QDateTime> m_lastUpdate;
    std::optional<QDateTime> m_carriedUntil;
};

inline WaitSnapshot WaitTracker::update(const QList<Waiting>& waiting, const QDateTime& now, const Calendar& calendar)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    if (!m_day || *m_day != dayStart) {
        m_day = dayStart;
        m_closedToday.clear();
        m_carriedUntil.reset();
    }
    // What the totals carried over already hold is not counted again.
    const QDateTime countFrom = m_carriedUntil && *m_carriedUntil > dayStart ? *m_carriedUntil : dayStart;

    QSet<AgentController::Member> current;
    current.reserve(waiting.size());
    for (const Waiting& agent : waiting)
        current.insert(agent.member);

    const auto close = [&](QHash<AgentController::Member, OpenWait>::iterator open, const QDateTime& end) {
        auto closed = m_closedToday.find(open.key());
        if (closed == m_closedToday.end())
            closed = m_closedToday.insert(open.key(), WaitTotal {open->label, 0});
        closed->seconds += countedToday(open->since, countFrom, end);
        return m_open.erase(open);
    };
    for (auto it = m_open.begin(); it != m_open.end();)
        it = current.contains(it.key()) ? std::next(it) : close(it, now);

    // Members whose wait was open before this update.
    QSet<AgentController::Member> carried;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it)
        carried.insert(it.key());
    for (const Waiting& agent : waiting) {
        const QDateTime reported = agent.since.value_or(now);
        auto open = m_open.find(agent.member);
        if (open != m_open.end() && carried.contains(agent.member) && agent.since && m_lastUpdate
            && *agent.since > *m_lastUpdate && *agent.since > open->since) {
            carried.remove(agent.member);
            close(open, std::min(*agent.since, now));
            open = m_open.end();
        }
        if (open == m_open.end())
            m_open.insert(agent.member, OpenWait {agent.label, reported});
        else
            *open = OpenWait {agent.label, std::min(open->since, reported)};
    }
    m_lastUpdate = now;

    WaitSnapshot snapshot;
    snapshot.today = m_closedToday;
    snapshot.queue.reserve(m_open.size());
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        auto total = snapshot.today.find(it.key());
        if (total == snapshot.today.end())
            total = snapshot.today.insert(it.key(), WaitTotal {it->label, 0});
        total->seconds += countedToday(it->since, countFrom, now);
        snapshot.queue.append(WaitingAgent {it.key(), it->label, it->since});
    }
    // The open waits come out of a hash: order them fully, longest wait first,
    // then by pid (and start time, for a reused pid).
    std::sort(snapshot.queue.begin(), snapshot.queue.end(), [](const WaitingAgent& a, const WaitingAgent& b) {
        if (a.since != b.since)
            return a.since < b.since;
        if (a.member.pid != b.member.pid)
            return a.member.pid < b.member.pid;
        return a.member.startSec < b.member.startSec;
    });
    return snapshot;
}

// The user's calendar, its zone made anew at every call.
inline Calendar currentCalendar()
{
    return Calendar(QTimeZone::systemTimeZone());
}

// ---- The list's plan ----------------------------------------------------------

// One entry of the list, pointing into the plan's share of the rows.
struct AgentListItem {
    class ID {
    public:
        static ID agent(ProcessKey member) { return ID(member); }
        static ID section(AgentSectionTitle title) { return ID(title); }
        static ID group(QString project) { return ID(std::move(project)); }

    private:
        template <typename T>
        explicit ID(T value)
            : m_value(std::move(value))
        { }
        std::variant<ProcessKey, AgentSectionTitle, QString> m_value;
    };

    struct Agent {
        const AgentRow* row = nullptr;
        AgentRole role = AgentRole::line;
        bool indented = false;
    };
    struct Section {
        AgentSectionTitle title;
        bool showsColumns = false;
    };
    struct Group {
        AgentGroupSummary summary;
    };
    using Content = std::variant<Agent, Section, Group>;

    ID id;
    Content content;
};

struct AgentCounts {
    int waiting = 0;
    int working = 0;
    int idle = 0;

    explicit AgentCounts(const QList<AgentRow>& rows)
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
};

inline const QString kNoProject = QStringLiteral("\u2014");

inline int lineRank(AgentStatus status)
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

inline bool admits(AgentFilter filter, AgentStatus status)
{
    if (filter == AgentFilter::working)
        return status == AgentStatus::working;
    return status == AgentStatus::ready || status == AgentStatus::idle || status == AgentStatus::paused;
}

// `query` must already be trimmed and lowercased.
inline bool matchesSearch(const AgentRow& row, const QString& query)
{
    const auto has = [&query](const std::optional<QString>& text) { return text && text->toLower().contains(query); };
    return row.kind.displayName().toLower().contains(query) || has(row.teamMember) || has(row.project)
        || has(row.gitBranch) || has(row.taskTitle) || has(row.cwd) || has(row.host) || has(row.tty)
        || QString::number(row.pid).contains(query);
}

// compareProjects on precomputed keys: equal names are the same, "—" goes last.
// Keys are made once per distinct name, so the same name is the same key.
inline int compareProjectKeys(const Text::NaturalKey& a, const Text::NaturalKey& b)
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
    int rank;
    int project; // place of the project name in the natural order, "—" last
    int kind; // place of the kind name in the natural order
};

inline bool keyedLess(const Keyed& a, const Keyed& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.project != b.project)
        return a.project < b.project;
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.row->startSec != b.row->startSec)
        return a.row->startSec < b.row->startSec;
    return a.row->pid < b.row->pid;
}

// The distinct names of one key (projects or kinds), each collated once, and
// then each given its place in the order `compare` makes of them.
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
    QHash<QString, int> m_index;
    std::deque<Text::NaturalKey> m_keys;
};


// The Agents list's plan: the constructor word for word.
class AgentListPlan {
public:
    static constexpr int groupingThreshold = pomarel::AgentListPlan::groupingThreshold;
    AgentListPlan(const QList<AgentRow>& agents, const QHash<ProcessKey, QDateTime>& starts,
        std::optional<AgentFilter> filter, const QString& query, const QSet<QString>& collapsed);

    QList<AgentListItem> items;
    AgentCounts counts;
    int hiddenCount = 0;
    bool isGrouped = false;
    QHash<ProcessKey, QDateTime> waitStarts;
    ColumnTotals totals;

private:
    QList<AgentRow> m_rows;
    QList<const AgentRow*> m_collapsedRows;
};

inline AgentListPlan::AgentListPlan(const QList<AgentRow>& agents, const QHash<ProcessKey, QDateTime>& starts,
    std::optional<AgentFilter> filter, const QString& query, const QSet<QString>& collapsed)
    : counts(agents)
    , waitStarts(starts)
    , m_rows(agents)
{
    QList<std::optional<double>> cpu;
    QList<std::optional<quint64>> memory;
    cpu.reserve(agents.size());
    memory.reserve(agents.size());
    for (const AgentRow& row : agents) {
        cpu.append(row.cpuPercent);
        memory.append(row.memoryBytes);
    }
    totals = ColumnTotals(cpu, memory);

    // Waiting rows by the start of their wait: dated ones first, earliest
    // first; undated ones after them; ties keep the given order.
    struct Waiting {
        const AgentRow* row;
        std::optional<QDateTime> start;
    };
    QList<Waiting> waiting;
    QList<const AgentRow*> others;
    others.reserve(m_rows.size());
    for (const AgentRow& row : std::as_const(m_rows)) {
        if (row.status == AgentStatus::waiting) {
            const auto it = starts.constFind(row.member());
            waiting.append({&row, it == starts.cend() ? std::nullopt : std::optional(*it)});
        } else {
            others.append(&row);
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
    matched.reserve(others.size());
    for (const AgentRow* row : others) {
        if (filter && !admits(*filter, row->status))
            continue;
        if (!q.isEmpty() && !matchesSearch(*row, q))
            continue;
        matched.append(Keyed {row, lineRank(row->status), projectNames.indexOf(row->usageProject()),
            kindNames.indexOf(row->kind.displayName())});
    }
    const std::vector<int> projectPlace = projectNames.places(compareProjectKeys);
    const std::vector<int> kindPlace
        = kindNames.places([](const Text::NaturalKey& a, const Text::NaturalKey& b) { return a.compare(b); });
    for (Keyed& k : matched) {
        k.project = projectPlace[std::size_t(k.project)];
        k.kind = kindPlace[std::size_t(k.kind)];
    }
    std::stable_sort(matched.begin(), matched.end(), keyedLess);

    hiddenCount = int(others.size() - matched.size());
    isGrouped = others.size() >= groupingThreshold;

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
        std::vector<QList<const AgentRow*>> byPlace(std::size_t(projectNames.size()));
        std::vector<int> indexAt(std::size_t(projectNames.size()));
        for (std::size_t index = 0; index < projectPlace.size(); ++index)
            indexAt[std::size_t(projectPlace[index])] = int(index);
        for (const Keyed& k : matched)
            byPlace[std::size_t(k.project)].append(k.row);
        for (std::size_t place = 0; place < byPlace.size(); ++place) {
            const QList<const AgentRow*>& rows = byPlace[place];
            if (rows.isEmpty())
                continue;
            const QString& project = projectNames.key(indexAt[place]).text();
            AgentGroupSummary summary {project, {}, q.isEmpty() && collapsed.contains(project)};
            summary.statuses.reserve(rows.size());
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

} // namespace pomarel::bench::before
