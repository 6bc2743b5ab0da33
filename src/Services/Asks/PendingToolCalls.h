#pragma once

#include "Model/OrcaAgentState.h"
#include "Services/Asks/PendingToolCall.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

// Finds the tool call a Claude Code agent waits on: the one tool use without
// a result at the end of its transcript, the question the Orca terminal says
// it waits on, or the plan named under a plan dialog. The transcript lookup
// is cached per file (by size and identity), under a lock, because it runs
// again on every look at a waiting agent; everything else is pure.
struct PendingToolCalls {
    // Lines longer than this are parsed only when they carry a type marker.
    static constexpr qsizetype longLine = 8192;
    // How many lines at a transcript's end are read.
    static constexpr int tailLines = 120;
    // Cached transcripts at most.
    static constexpr int cacheSize = 64;
    // Largest plan file read.
    static constexpr qint64 maxPlanBytes = 262144;

    // The pending call of a transcript file; nothing when none or several are
    // pending or the file cannot be read.
    static std::optional<PendingToolCall> read(const QString& transcript);
    // The pending call among transcript lines, oldest first.
    static std::optional<PendingToolCall> pending(const QList<QByteArray>& lines);
    // The question an Orca pane waits on.
    static std::optional<PendingToolCall> fromOrca(const std::optional<OrcaAgentState>& state);
    // The plan approval named on screen, rebuilt from its plan file in
    // plansFolder() as loaded by `load`.
    static std::optional<PendingToolCall> plan(
        const QString& screen, const std::function<std::optional<QString>(const QString& path)>& load);
    // The UTF-8 text of the ".md" file `path` when it is a regular file of at
    // most maxPlanBytes inside `folder`. The file is opened without following
    // a link, checked and read through the one descriptor, and its real path
    // (as the descriptor names it) must lie inside the folder's.
    static std::optional<QString> planFile(const QString& path, const QString& folder);
    // ~/.claude/plans of the current user.
    static QString plansFolder();

    // Drops every cached transcript (for tests).
    static void forget();
    // How many transcripts were parsed since the program started (for tests).
    static int parses();
};

} // namespace pomarel
