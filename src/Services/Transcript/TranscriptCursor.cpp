#include "Services/Transcript/TranscriptCursor.h"

namespace pomarel {

TranscriptCursor TranscriptCursor::at(const TranscriptFile& file, quint64 offset)
{
    TranscriptCursor cursor(offset);
    if (!file.isLineStart(offset))
        cursor.m_searched = offset;
    return cursor;
}

QList<TranscriptFile::Line> TranscriptCursor::next(const TranscriptFile& file, int count)
{
    if (m_searched && !passLongLine(file))
        return {};
    if (m_unfinished) {
        // The bytes up to where the last line was seen unfinished hold no
        // line feed: only what was written after them can end it.
        const auto state = file.state();
        if (!state || state->size < *m_unfinished) {
            m_unfinished.reset(); // cut shorter: search it all again
        } else {
            quint64 scanned = *m_unfinished;
            const auto after = file.breakAfter(*m_unfinished, scanned);
            if (!after) {
                m_unfinished = std::max(*m_unfinished, scanned);
                return {};
            }
            m_unfinished.reset();
            if (*after - m_offset > quint64(TranscriptFile::capBytes))
                m_offset = *after; // it ended too long to be read: passed over
        }
    }
    QList<TranscriptFile::Line> lines = file.linesFrom(m_offset, count);
    if (lines.isEmpty()) {
        // Nothing whole: either the last line is still being written, or the
        // line here is too long for any read to return.
        const auto state = file.state();
        if (!state || state->size <= m_offset)
            return {};
        if (state->size - m_offset <= quint64(TranscriptFile::capBytes)) {
            m_unfinished = state->size;
            return {};
        }
        m_searched = m_offset;
        if (!passLongLine(file))
            return {};
        lines = file.linesFrom(m_offset, count);
    }
    if (!lines.isEmpty())
        m_offset = end(lines.last());
    return lines;
}

bool TranscriptCursor::passLongLine(const TranscriptFile& file)
{
    quint64 scanned = *m_searched;
    const auto after = file.breakAfter(*m_searched, scanned);
    if (!after) {
        m_searched = std::max(*m_searched, scanned);
        return false;
    }
    m_offset = *after;
    m_searched.reset();
    return true;
}

} // namespace pomarel
