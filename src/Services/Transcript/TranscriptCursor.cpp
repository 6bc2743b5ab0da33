#include "Services/Transcript/TranscriptCursor.h"

namespace pomarel {

QList<TranscriptFile::Line> TranscriptCursor::next(const TranscriptFile& file, int count)
{
    if (m_searched && !passLongLine(file))
        return {};
    QList<TranscriptFile::Line> lines = file.linesFrom(m_offset, count);
    if (lines.isEmpty()) {
        // Nothing whole: either the last line is still being written, or the
        // line here is too long for any read to return.
        const auto state = file.state();
        if (!state || state->size <= m_offset || state->size - m_offset <= quint64(TranscriptFile::capBytes))
            return {};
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
