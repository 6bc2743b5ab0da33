#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// Reads a JSON-lines transcript as whole lines by byte offsets, backwards
// from a point or forwards from one, so that a large file costs only the
// lines asked for. Reads go in chunks of 256 KiB, and one call never holds
// more than 32 MiB: a longer line is never returned. The file is opened once,
// without following a link at its last component and without blocking, and
// must be a regular file; every read goes through that one descriptor, so a
// file replaced meanwhile is not mixed in (open a new TranscriptFile to see
// the replacement). Not for sharing between threads.
class TranscriptFile {
public:
    struct Line {
        quint64 offset = 0; // where the line starts
        QByteArray data; // without the line feed
        friend bool operator==(const Line&, const Line&) = default;
    };

    static constexpr qint64 chunkBytes = 256 * 1024;
    // A buffer holding more than this stops growing.
    static constexpr qint64 capBytes = 32 * 1024 * 1024 - 1;

    struct State {
        quint64 size = 0;
        quint64 identity = 0; // changes when the file is replaced
        friend bool operator==(const State&, const State&) = default;
    };

    explicit TranscriptFile(const QString& path);
    ~TranscriptFile();
    TranscriptFile(const TranscriptFile&) = delete;
    TranscriptFile& operator=(const TranscriptFile&) = delete;

    const QString& path() const { return m_path; }
    // The size and identity of the file as opened; nothing when it could not
    // be opened or is not a regular file.
    std::optional<State> state() const;
    // The offset just past the last line feed (a partly written last line is
    // not counted); 0 when the file is empty or unreadable. When the partly
    // written last line is already longer than capBytes, its start is not
    // looked for: the file's size, inside that line, is given instead.
    quint64 end() const;
    // Up to `count` whole lines ending at or before `before`, oldest first;
    // empty on failure. An offset inside a line gives that line's beginning
    // as the last line.
    QList<Line> lines(quint64 before, int count) const;
    // Up to `count` whole, newline-terminated lines starting at `from`, in
    // file order; empty on failure or at the end.
    QList<Line> linesFrom(quint64 from, int count) const;
    // The lines linesFrom(from, count) would give, keeping only those that
    // contain `marker` (in `marked`) and reading in chunks without holding
    // the rest; the end of the last line that call would give, or nothing
    // when it would give none.
    std::optional<quint64> linesFrom(quint64 from, int count, QByteArrayView marker, QList<Line>& marked) const;
    // Whether `offset` is 0 or follows a line feed.
    bool isLineStart(quint64 offset) const;
    // The offset just past the first line feed at or after `from`, found by
    // reading on chunk by chunk and keeping nothing, at most searchBytes of
    // them; nothing when the file ends first, the search reaches its limit
    // (or the file cannot be read), with `scanned` set to where the search
    // stopped.
    std::optional<quint64> breakAfter(quint64 from, quint64& scanned) const;
    static constexpr qint64 searchBytes = 16 * 1024 * 1024;

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace pomarel
