#pragma once

#include "Model/TokenUsage.h"
#include "Model/UsageKey.h"
#include "Platform/Calendar.h"
#include "Services/Usage/UsageTracker.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace pomarel {

// The usage of chosen past days, rebuilt from whole transcripts: each Claude
// Code message counted once, as its copy read last (across all files and
// days), and each Codex session's growth charged to the day of the line that
// reported it. Fed file by file, by the rebuild itself or by the tracker's
// first update of a day, which reads the files modified that day anyway.
class UsageDays {
public:
    // What one Codex transcript has told so far.
    struct CodexSession {
        std::optional<QString> cwd;
        QString model;
        qint64 highest = 0;
    };

    UsageDays(const QList<QDateTime>& days, const Calendar& calendar);

    bool isEmpty() const { return m_days.empty(); }
    // The earliest wanted day: files modified before it hold none of them.
    const QDateTime& earliest() const { return m_earliest; }
    // Its day-start stamp: lines stamped earlier are not read.
    const QByteArray& since() const { return m_since; }
    bool wants(const QDateTime& day) const;

    // Claude Code usage lines of `path`, their offsets in the file.
    void addClaude(const QList<UsageTracker::ClaudeLine>& lines, const QString& path);
    // One selected line of a Codex transcript, in the file's order.
    void addCodex(CodexSession& session, const UsageTracker::CodexLine& line);
    // `file` was read whole.
    void markRead(const UsageTracker::Found& file);
    bool wasRead(const UsageTracker::Found& file) const;

    // The usage per day key of the days of `only` (all days when empty);
    // days without usage are left out.
    QHash<QString, QHash<UsageKey, TokenUsage>> result(const QList<QDateTime>& only = {}) const;

private:
    struct Day {
        QString key;
        qint64 startMs = 0; // the day is [startMs, endMs) in UTC milliseconds
        qint64 endMs = 0;
    };
    // A message's usage on a day, under one of the interned keys.
    struct Record {
        int day = 0;
        int key = 0;
        TokenUsage usage;
    };

    // The wanted day holding `ms`, or -1.
    int dayOf(qint64 ms) const;
    int keyIndex(const std::optional<QString>& cwd, const QString& agent, const QString& model);
    QString project(const std::optional<QString>& cwd);

    std::vector<Day> m_days; // ordered by start
    QDateTime m_earliest;
    QByteArray m_since;
    QHash<UsageTracker::EntryKey, Record> m_claude;
    std::vector<QHash<int, qint64>> m_codex; // per day: tokens per interned key
    QList<UsageKey> m_keys;
    QHash<UsageKey, int> m_keyIndex;
    QHash<QString, QString> m_projects;
    QSet<QString> m_read; // "<device>:<inode>:<path>" of the files read whole
};

} // namespace pomarel
