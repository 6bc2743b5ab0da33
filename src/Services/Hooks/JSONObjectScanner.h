#pragma once

#include <QByteArrayView>

namespace pomarel {

// Tells, without parsing, whether the bytes received so far can already hold
// one whole top-level JSON object: it follows only strings, escapes and
// bracket depth. A reader that gets its request a few bytes at a time feeds
// each new piece and runs the full parse only once the object has closed, so
// the work stays linear in the request's size.
//
// The verdict is a pre-check: Complete means "worth parsing" (the parse can
// still fail on a bad token inside), but while the state is Incomplete or
// Invalid, JSONValue::parse cannot yield an object.
class JSONObjectScanner {
public:
    enum class State {
        Incomplete, // the object has not closed yet (or nothing but white space came)
        Complete, // one object closed, followed by nothing but white space
        Invalid, // the bytes can never become one JSON object
    };

    // Scans the next piece of the stream and returns the new state. Once
    // Invalid, the scanner stays Invalid.
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    void reset() { *this = JSONObjectScanner(); }

    // One-shot form of feed() for a whole buffer.
    static State scan(QByteArrayView bytes);
    static bool holdsCompleteObject(QByteArrayView bytes) { return scan(bytes) == State::Complete; }

private:
    enum class Phase { Before, Inside, InString, Escape, After };
    State m_state = State::Incomplete;
    Phase m_phase = Phase::Before;
    qsizetype m_depth = 0;
    qsizetype m_offset = 0; // bytes seen
    qsizetype m_bomMatched = 0; // bytes of a leading byte order mark seen
};

} // namespace pomarel
