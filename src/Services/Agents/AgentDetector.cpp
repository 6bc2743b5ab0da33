#include "Services/Agents/AgentDetector.h"

#include "Platform/ProcFs.h"
#include "Platform/TerminalDevice.h"
#include "Services/Processes/ProcessInspector.h"
#include "Services/Processes/ProcessTable.h"

#include <QSet>
#include <algorithm>

namespace pomarel::AgentDetector {

namespace {

const QLatin1StringView exeSuffix(".exe");

QString withoutExe(const QString& name)
{
    return name.endsWith(exeSuffix) ? name.chopped(exeSuffix.size()) : name;
}

// Built-in kind by process name. The kinds' command sets are disjoint, so a
// lookup gives what a walk in table order would.
const QHash<QString, AgentKind>& builtInByCommand()
{
    static const QHash<QString, AgentKind> byCommand = [] {
        QHash<QString, AgentKind> map;
        for (const AgentKind& kind : AgentKind::builtIn()) {
            for (const QString& command : kind.commands())
                map.insert(command, kind);
        }
        return map;
    }();
    return byCommand;
}

// Digits (of any script) and dots only: a versioned executable such as 2.1.3.
bool isVersionName(const QString& name)
{
    if (name.isEmpty())
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isNumber() || c == QLatin1Char('.'); });
}

bool isInterpreter(const QString& name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("node") || lower == QLatin1String("bun") || lower == QLatin1String("deno")
        || lower.startsWith(QLatin1String("python"));
}

// Shells and script languages other than those above: a script whose "#!"
// line starts one through env ("#!/usr/bin/env bash") runs under its name,
// with the script's path as the first argument. ("#!/bin/bash" names the
// process after the script itself.) A language may carry its version
// ("perl5.36").
bool runsScripts(const QString& name)
{
    static const QSet<QString> shells {QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"),
        QStringLiteral("zsh"), QStringLiteral("ksh"), QStringLiteral("mksh"), QStringLiteral("yash"),
        QStringLiteral("fish"), QStringLiteral("tcsh"), QStringLiteral("csh")};
    if (shells.contains(name))
        return true;
    for (const QLatin1StringView language : {QLatin1StringView("perl"), QLatin1StringView("ruby"),
             QLatin1StringView("php"), QLatin1StringView("lua"), QLatin1StringView("tclsh")}) {
        if (name.startsWith(language) && isVersionName(name.sliced(language.size())))
            return true;
        if (name == language)
            return true;
    }
    return false;
}

// The custom command that the script run by such a program is, if any: the
// file name of its first argument (an option there means no script).
std::optional<QString> customScript(const QStringList& arguments, const QStringList& custom)
{
    if (arguments.size() < 2 || arguments[1].startsWith(QLatin1Char('-')))
        return std::nullopt;
    const QString script = withoutExe(arguments[1].section(QLatin1Char('/'), -1));
    if (custom.contains(script))
        return script;
    return std::nullopt;
}

// The last path piece of the second argument and of every later argument
// holding a "/", without ".exe".
QSet<QString> scriptNames(const QStringList& arguments)
{
    QSet<QString> names;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i > 1 && !argument.contains(QLatin1Char('/')))
            continue;
        const QStringList pieces = argument.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        names.insert(withoutExe(pieces.isEmpty() ? argument : pieces.last()));
    }
    return names;
}

// The application around `path` ("/Applications/Ghostty.app/Contents/..."
// gives Ghostty).
std::optional<QString> bundleName(const QString& path)
{
    const qsizetype at = path.indexOf(QLatin1String(".app/"));
    if (at < 0)
        return std::nullopt;
    const QStringList pieces = path.left(at).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.last();
}

// The application that hosts the agent's terminal: the first process of the
// agent's chain (itself, then its ancestors) that runs from an application
// bundle or is named after one ("Code Helper (Plugin)" gives Code).
std::optional<QString> hostOf(
    qint32 pid, const QList<qint32>& ancestors, const ProcessTable& table, const Readers& readers)
{
    QList<qint32> chain {pid};
    chain.append(ancestors);
    for (qint32 member : chain) {
        if (const std::optional<QString> path = readers.path(member)) {
            if (std::optional<QString> name = bundleName(*path))
                return name;
        }
        if (const ProcessEntry* entry = table.entry(member)) {
            const qsizetype helper = entry->name.indexOf(QLatin1String(" Helper"));
            if (helper > 0)
                return entry->name.left(helper);
        }
    }
    return std::nullopt;
}

void gatherDetails(Cache::Resolved& resolved, const ProcessEntry& entry, const QList<qint32>& ancestors,
    const ProcessTable& table, const Readers& readers)
{
    resolved.host = hostOf(entry.pid, ancestors, table, readers);
    resolved.teamMember = teamMember(readers.arguments(entry.pid));
    resolved.tty = entry.ttyDevice != ProcessEntry::NoDevice ? readers.ttyName(entry.ttyDevice) : std::nullopt;
    const QHash<QString, QString> environment = readers.environment(entry.pid);
    resolved.terminal = TerminalLocator::resolve(environment, resolved.host, resolved.tty);
    const auto paneKey = environment.constFind(QStringLiteral("ORCA_PANE_KEY"));
    resolved.orcaPaneKey = paneKey != environment.constEnd() ? std::optional<QString>(*paneKey) : std::nullopt;
    if (resolved.programReplaced && readers.programStart)
        resolved.programStartSec = readers.programStart(entry.pid);
    resolved.detailsResolved = true;
}

// Whether the detector looks at `entry` at all: processes of the user that
// are not shared servers.
bool counts(const ProcessEntry& entry, const ProcessTable& table, quint32 currentUID)
{
    return entry.uid == currentUID && !table.sharedServers.contains(entry.pid);
}

// The kernel keeps only the first 15 characters of a process name. A name cut
// there that begins a longer custom command is that command when the
// program's full name says so: its executable, or the script an interpreter
// runs from a "#!" line.
std::optional<QString> longCustomCommand(const QString& name, const std::function<std::optional<QString>()>& path,
    const std::function<QStringList()>& arguments, const QStringList& custom)
{
    constexpr qsizetype kernelNameLength = 15;
    if (name.size() != kernelNameLength
        || std::none_of(custom.cbegin(), custom.cend(),
            [&name](const QString& command) { return command.size() > name.size() && command.startsWith(name); }))
        return std::nullopt;
    const auto fileName = [](const QString& file) { return withoutExe(file.section(QLatin1Char('/'), -1)); };
    QStringList candidates;
    if (const std::optional<QString> executable = path())
        candidates.append(fileName(*executable));
    const QStringList argv = arguments();
    for (qsizetype i = 0; i < std::min<qsizetype>(argv.size(), 2); ++i)
        candidates.append(fileName(argv[i]));
    for (const QString& candidate : std::as_const(candidates)) {
        if (candidate.size() > name.size() && candidate.startsWith(name) && custom.contains(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<AgentKind> kind(const QString& name, const std::function<std::optional<QString>()>& path,
    const std::function<QStringList()>& arguments, const QStringList& custom)
{
    const QString base = withoutExe(name);
    if (const auto builtIn = builtInByCommand().constFind(base); builtIn != builtInByCommand().constEnd())
        return *builtIn;
    if (custom.contains(base))
        return AgentKind::custom(base);
    if (const std::optional<QString> longer = longCustomCommand(name, path, arguments, custom))
        return AgentKind::custom(*longer);
    if (!custom.isEmpty() && runsScripts(base)) {
        if (const std::optional<QString> script = customScript(arguments(), custom))
            return AgentKind::custom(*script);
        return std::nullopt;
    }

    if (isVersionName(name)) {
        // Claude Code's native installs run from .../claude/versions/<version>.
        const std::optional<QString> executable = path();
        if (executable && executable->contains(QLatin1String("/claude/versions/")))
            return AgentKind::claude;
        return std::nullopt;
    }
    if (!isInterpreter(name))
        return std::nullopt;

    const QStringList argv = arguments();
    const QString line = argv.join(QLatin1Char(' '));
    const QSet<QString> scripts = scriptNames(argv);
    for (const AgentKind& candidate : AgentKind::builtIn()) {
        for (const QString& package : candidate.packages()) {
            if (line.contains(QLatin1String("node_modules/") + package + QLatin1Char('/')))
                return candidate;
        }
        if (scripts.intersects(candidate.commands()))
            return candidate;
    }
    if (line.contains(QLatin1String(" -m aider")))
        return AgentKind::aider;
    for (const QString& command : custom) {
        if (scripts.contains(command))
            return AgentKind::custom(command);
    }
    return std::nullopt;
}

std::optional<QString> teamMember(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--agent-id"));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    const QStringList pieces = arguments[at + 1].split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}

QList<AgentProcess> agents(
    const ProcessTable& table, quint32 currentUID, Cache& cache, const Readers& readers, const QStringList& custom)
{
    // Other custom commands: every process is decided again (keeping what is
    // known of its earlier programs).
    const bool customChanged = cache.custom != custom;

    // First pass: every process of the user, decided once per instance. The
    // cache is updated in place: known instances are only looked up.
    QHash<Cache::Key, Cache::Resolved>& resolvedByKey = cache.resolved;
    QHash<qint32, AgentKind> agentKinds;
    qsizetype counted = 0;
    for (const ProcessEntry& entry : table.entries) {
        if (!counts(entry, table, currentUID))
            continue;
        ++counted;
        auto known = resolvedByKey.find(entry.key());
        const bool renamed = known != resolvedByKey.end() && known->name != entry.name;
        // Another program in the same process (a shell that ran `exec
        // claude`): pid and start time stay, the name and image change. A
        // process may also rename itself (a node program setting its title)
        // and keep its program.
        const bool reloaded = known != resolvedByKey.end()
            && (known->imageMark != entry.imageMark || (renamed && entry.imageMark == 0));
        if (known == resolvedByKey.end() || customChanged || renamed || reloaded) {
            const qint32 pid = entry.pid;
            Cache::Resolved decided;
            decided.kind = kind(
                entry.name, [&] { return readers.path(pid); }, [&] { return readers.arguments(pid); }, custom);
            decided.name = entry.name;
            decided.imageMark = entry.imageMark;
            if (known == resolvedByKey.end()) {
                known = resolvedByKey.insert(entry.key(), std::move(decided));
            } else if (!customChanged && !reloaded && decided.kind == known->kind) {
                // Only the name changed: what was gathered still holds.
                known->name = entry.name;
            } else {
                decided.programReplaced = known->programReplaced || reloaded;
                *known = std::move(decided);
            }
        }
        if (known->kind)
            agentKinds.insert(entry.pid, *known->kind);
    }
    // Instances no longer in the snapshot (or no longer counted) drop out.
    if (resolvedByKey.size() > counted) {
        resolvedByKey.removeIf([&](const auto& item) {
            const ProcessEntry* entry = table.entry(item.key().pid);
            return !entry || entry->startSec != item.key().startSec || !counts(*entry, table, currentUID);
        });
    }

    // Second pass: only the outermost agent of a process tree is listed.
    QList<AgentProcess> result;
    for (auto it = agentKinds.constBegin(); it != agentKinds.constEnd(); ++it) {
        const qint32 pid = it.key();
        const QList<qint32> ancestors = table.ancestors(pid);
        if (std::any_of(ancestors.cbegin(), ancestors.cend(), [&](qint32 a) { return agentKinds.contains(a); }))
            continue;
        const ProcessEntry* entry = table.entry(pid);
        Cache::Resolved& resolved = resolvedByKey[entry->key()];
        if (!resolved.detailsResolved)
            gatherDetails(resolved, *entry, ancestors, table, readers);

        AgentProcess agent;
        agent.pid = pid;
        agent.kind = it.value();
        agent.startSec = entry->startSec;
        agent.startTicks = entry->startTicks;
        agent.tty = resolved.tty;
        agent.host = resolved.host;
        agent.teamMember = resolved.teamMember;
        agent.terminal = resolved.terminal;
        agent.orcaPaneKey = resolved.orcaPaneKey;
        agent.programReplaced = resolved.programReplaced;
        agent.programStartSec = resolved.programStartSec.value_or(0);
        // An agent run by an interpreter is a launcher: its child that runs
        // the same agent is the agent's own program (and so on down, should
        // that one launch again).
        for (qint32 outer = pid; isInterpreter(entry->name);) {
            const QList<qint32> children = table.children.value(outer);
            const auto own = std::find_if(children.cbegin(), children.cend(),
                [&](qint32 child) {
                    const auto found = agentKinds.constFind(child);
                    return found != agentKinds.cend() && *found == it.value();
                });
            if (own == children.cend() || agent.program.contains(*own))
                break;
            agent.program.append(*own);
            outer = *own;
        }
        result.append(std::move(agent));
    }
    std::sort(result.begin(), result.end(), [](const AgentProcess& a, const AgentProcess& b) { return a.pid < b.pid; });

    cache.custom = custom;
    return result;
}

Readers Readers::live()
{
    Readers readers;
    readers.path = [](qint32 pid) { return ProcFs::exePath(pid); };
    readers.arguments = [](qint32 pid) {
        const auto read = ProcessInspector::processArguments(pid, {});
        return read ? read->arguments : QStringList();
    };
    readers.environment = [](qint32 pid) {
        const auto read = ProcessInspector::processArguments(pid, ProcessInspector::terminalEnvironmentKeys);
        return read ? read->environment : QHash<QString, QString>();
    };
    readers.ttyName = [](quint32 device) { return TerminalDevice::name(device); };
    readers.programStart = [](qint32 pid) -> std::optional<quint64> {
        const std::optional<quint64> ticks = ProcFs::firstOtherThreadStartTicks(pid);
        return ticks ? std::optional(ProcFs::startSecFromTicks(*ticks)) : std::nullopt;
    };
    return readers;
}

} // namespace pomarel::AgentDetector
