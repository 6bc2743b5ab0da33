#pragma once

#include "Services/Transcript/TranscriptCursor.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <limits>
#include <optional>

namespace pomarel {

// Watches the "subagents" folder of one Claude Code session: each subagent
// writes "agent-<id>.jsonl" there, with "agent-<id>.meta.json" beside it
// naming the Task tool call that started it, its type, its task and its
// nesting depth. Learns each subagent's task from its meta file, follows its
// transcript to know what it does now and whether its turn has ended, and
// tells which are still working. A plain value, used by one thread at a time.
class SubagentFiles {
public:
    // Seconds since 1970 standing for "unknown".
    static constexpr double distantPast = -std::numeric_limits<double>::infinity();
    // A file counts as recently written for this long after its change.
    static constexpr double recentSeconds = 3600;
    // The most bytes of a meta file read.
    static constexpr qint64 metaBytes = 65535;

    struct Subagent {
        QString agentId; // the file name between "agent-" and ".jsonl"
        QString toolId; // the parent's Task tool call
        std::optional<QString> type;
        std::optional<QString> task;
        bool topLevel = true; // started by the main session
        double created = distantPast;
        double modified = distantPast; // when last read
        qint64 size = -1; // when last read
        TranscriptCursor read; // how far its transcript was read
        std::optional<QString> activity; // what it does now
        bool ended = false; // its last turn ended, or it was old when first seen
        double wrote = 0; // the latest time of its own lines
    };

    explicit SubagentFiles(const QString& folder)
        : m_folder(folder)
    { }

    const QString& folder() const { return m_folder; }
    // Looks at the folder again, reading only new or changed transcripts
    // from where their last read stopped; the tool ids of subagents whose
    // activity changed, with the new activity.
    QMap<QString, QString> refresh(double now);
    // The subagents still working, oldest first: top-level, not ended,
    // written within the last hour and newer than any task notification
    // for them in `news` (task id to its time).
    QList<Subagent> working(const QHash<QString, double>& news, double now) const;

    // What a subagent's assistant line says it does: its latest tool call
    // with a summary, or the first line of its latest text.
    static std::optional<QString> step(const QByteArray& line);

private:
    void read(const QByteArray& line, Subagent& into) const;

    QString m_folder;
    QHash<QString, Subagent> m_known; // by transcript file name
};

} // namespace pomarel
