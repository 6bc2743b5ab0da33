#pragma once

#include "Services/Transcript/SubagentFiles.h"
#include "Services/Transcript/TranscriptCursor.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Shared/RelayMessage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace pomarel {

// One Claude Code transcript served to the phone's chat view: the newest
// page of entries (which also sets where live following starts), older
// pages before an offset, the entries added since one the phone holds, what
// changed since the last look, and which subagents are working. Reads files
// and parses lines, so it runs off the main thread, one call at a time
// (TranscriptSessionActor); it keeps no file open between calls.
class TranscriptSession {
public:
    using Entry = RelayMessage::Entry;

    // Page attempts go on while a page holds fewer entries than this.
    static constexpr qsizetype pageTarget = 40;
    // A page larger than this (bytes of its entries) loses its oldest lines.
    static constexpr qint64 pageBytes = 96000;
    // Lines before a page or catch-up that prime the normalizer.
    static constexpr int contextLines = 64;
    // Lines after an older page whose revisions update it.
    static constexpr int lookAhead = 200;
    // added() gives up beyond this many lines or bytes of entries.
    static constexpr int catchUpLines = 401;
    static constexpr qint64 catchUpBytes = 64000;
    // Lines read per step while following.
    static constexpr int liveBatch = 240;
    // The longest list working() gives.
    static constexpr qsizetype toldSubagents = 12;

    struct Page {
        QList<Entry> entries; // by seq
        // Where the page begins: the `before` of the next older page; nothing
        // when the page reaches the transcript's start.
        std::optional<quint64> older;
        friend bool operator==(const Page&, const Page&) = default;
    };

    struct Update {
        enum class Kind {
            unchanged,
            entries, // new or revised entries, in the order made
            reset, // the transcript was replaced, cut or removed: start afresh
        };
        Kind kind = Kind::unchanged;
        QList<Entry> entries;
    };

    explicit TranscriptSession(const QString& path);

    const QString& path() const { return m_path; }
    // The end of the last line whose entries were handed out.
    quint64 sent() const { return m_read.offset(); }

    // The newest page; live following goes on from its end.
    Page latest();
    // The page ending at `before` (a line start at or before the end);
    // an empty page reaching the start for any other offset.
    Page page(quint64 before);
    // The entries from the line of entry `since` (its seq) to the end, that
    // line's again; nothing when they cannot be given (the line is gone or
    // was rewritten, or too much was added): latest() then.
    std::optional<QList<Entry>> added(qint64 since);
    // What changed since the last look.
    Update poll();
    // The working subagents, when they differ from the last answer.
    std::optional<QList<RelayMessage::Subagent>> working();

    // The line an entry was made from.
    static quint64 lineOf(const Entry& entry) { return quint64(std::max<qint64>(entry.seq, 0)) / 100; }
    // The bytes of the entries' JSON; saturates.
    static qint64 size(const QList<Entry>& entries);

private:
    Page pageBefore(const TranscriptFile& file, quint64 before, int ahead, TranscriptNormalizer& normalizer) const;
    QList<Entry> watchSubagents();
    QList<Entry> activities(TranscriptNormalizer& normalizer, SubagentFiles& subagents) const;
    QHash<QString, double> news(double since) const;
    void completeLater(QList<Entry>& entries, quint64 after, TranscriptNormalizer& normalizer) const;
    static void apply(const QList<Entry>& updates, QList<Entry>& entries);

    QString m_path;
    QString m_subagentsFolder;
    TranscriptNormalizer m_live;
    TranscriptCursor m_read;
    std::optional<quint64> m_identity;
    SubagentFiles m_subagents;
    std::optional<std::chrono::steady_clock::time_point> m_subagentsLookedAt;
    QHash<QString, double> m_news;
    bool m_newsRead = false;
    QList<RelayMessage::Subagent> m_told;
};

} // namespace pomarel
