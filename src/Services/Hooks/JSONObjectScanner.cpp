/*
 * Walks a byte stream one character at a time to find where a top-level JSON object closes. Phase,
 * depth and offset live in members, so the input may be split anywhere between two feed() calls,
 * even inside an escape. The phase goes from Before to Inside at the first brace, passes through
 * InString and Escape for quoted text, and reaches After when the depth returns to zero. scan()
 * runs the same steps on a fresh scanner.
 */
#include "Services/Hooks/JSONObjectScanner.h"

namespace pomarel {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

JSONObjectScanner::State JSONObjectScanner::feed(QByteArrayView bytes)
{
    static constexpr unsigned char byteOrderMark[] = {0xEF, 0xBB, 0xBF};
    for (const char c : bytes) {
        if (m_state == State::Invalid)
            break;
        const qsizetype offset = m_offset++;
        switch (m_phase) {
        case Phase::Before:
            // The parser skips a byte order mark at the very start.
            if (offset == m_bomMatched && m_bomMatched < 3
                && static_cast<unsigned char>(c) == byteOrderMark[m_bomMatched]) {
                ++m_bomMatched;
                continue;
            }
            // A started mark has to be finished: EF BB followed by { ends here with two bytes
            // matched.
            if (m_bomMatched == 1 || m_bomMatched == 2) {
                m_state = State::Invalid;
                break;
            }
            if (isSpace(c))
                continue;
            if (c != '{') {
                m_state = State::Invalid;
                break;
            }
            m_phase = Phase::Inside;
            m_depth = 1;
            break;
        case Phase::Inside:
            if (c == '"') {
                m_phase = Phase::InString;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if (c == '}' || c == ']') {
                // Only the depth is tracked, not which bracket opened it: {[}} counts 1, 2, 1, 0
                // and ends Complete, leaving the mismatch to the full parse.
                if (--m_depth == 0) {
                    m_phase = Phase::After;
                    m_state = c == '}' ? State::Complete : State::Invalid;
                }
            }
            break;
        case Phase::InString:
            if (c == '\\')
                m_phase = Phase::Escape;
            else if (c == '"')
                m_phase = Phase::Inside;
            break;
        case Phase::Escape:
            m_phase = Phase::InString;
            break;
        case Phase::After:
            if (!isSpace(c))
                m_state = State::Invalid;
            break;
        }
    }
    return m_state;
}

JSONObjectScanner::State JSONObjectScanner::scan(QByteArrayView bytes)
{
    JSONObjectScanner scanner;
    return scanner.feed(bytes);
}

} // namespace pomarel
