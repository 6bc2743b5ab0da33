#pragma once

#include "Services/Transcript/TranscriptFile.h"

#include <QList>
#include <optional>

namespace pomarel {

// A read position that follows a growing transcript forwards, whole line by
// whole line. A line too long to be returned (32 MiB or more) does not stop
// it: the bytes after it are searched chunk by chunk, keeping nothing, for
// the line's end, resuming where the search stopped while the line is still
// being written; that line yields nothing and is never read again. A last
// line still being written is read once; later calls search only what was
// added to it for its end.
class TranscriptCursor {
public:
    explicit TranscriptCursor(quint64 offset = 0)
        : m_offset(offset)
    { }

    // A position at `offset` of `file`; an offset inside a line (a file's
    // end while its last line is being written) moves on past that line's
    // end before any line is read.
    static TranscriptCursor at(const TranscriptFile& file, quint64 offset);

    // The end of the last line read: a line start, unless the cursor was
    // made inside a line and has not yet found its end.
    quint64 offset() const { return m_offset; }
    // Up to `count` whole lines from the position, which moves past them and
    // past a too long line before them; none when no line is complete yet.
    QList<TranscriptFile::Line> next(const TranscriptFile& file, int count);

    // The offset just past `line`.
    static quint64 end(const TranscriptFile::Line& line) { return line.offset + quint64(line.data.size()) + 1; }

private:
    // Moves past the too long line being searched; false while it goes on.
    bool passLongLine(const TranscriptFile& file);

    quint64 m_offset = 0;
    std::optional<quint64> m_searched; // how far the too long line was searched
    std::optional<quint64> m_unfinished; // how far the unfinished last line was seen
};

} // namespace pomarel
