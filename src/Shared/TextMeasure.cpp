/*
 * Measures and cuts text in UTF-8 bytes, JSON-escaped bytes, code points or grapheme clusters. For
 * the first three, step() gives the cost of one code point, which is added up to the limit before
 * the cut is moved to a cluster boundary; clusters themselves are counted with
 * QTextBoundaryFinder. A cut moves only towards less text, so the limit holds. clamped(), halved()
 * and displayName() build on this, while printable() strips escape sequences before Text drops the
 * other controls.
 */
#include "Shared/TextMeasure.h"

#include "Platform/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace pomarel::TextMeasure {

namespace {

// The length of one UTF-16 unit (or surrogate pair starting at `i`) and the
// number of units it takes.
struct Step {
    qsizetype units = 1;
    qsizetype size = 0;
};

Step step(QStringView text, qsizetype i, Unit unit)
{
    const char16_t c = text[i].unicode();
    // Looks only ahead, so `i` must stand on the high half of a pair; on the low half the pair
    // would be taken for a lone surrogate.
    const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    Step made {pair ? 2 : 1, 0};
    switch (unit) {
    case Unit::scalars:
    case Unit::characters:
        made.size = 1;
        break;
    case Unit::escapedBytes:
        if (c == u'"' || c == u'\\' || c == u'\b' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') {
            made.size = 2;
            break;
        }
        if (c < 0x20) {
            made.size = 6;
            break;
        }
        // Any other character stands in a JSON string as its plain UTF-8 bytes.
        [[fallthrough]];
    case Unit::utf8Bytes:
        if (c < 0x80)
            made.size = 1;
        else if (c < 0x800)
            made.size = 2;
        else if (pair)
            made.size = 4;
        else
            made.size = 3; // also an unpaired surrogate, written as U+FFFD
        break;
    }
    return made;
}

// The length of `text` in `unit`, for every unit but characters.
qsizetype measure(QStringView text, Unit unit)
{
    qsizetype total = 0;
    for (qsizetype i = 0; i < text.size();) {
        const Step s = step(text, i, unit);
        total += s.size;
        i += s.units;
    }
    return total;
}

// Whether a character certainly begins at `i`: a printable ASCII character
// after an ASCII one joins with neither neighbour.
bool startsCharacter(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    // The lower bound leaves out the line feed, which forms one character with a carriage return
    // before it.
    return c >= 0x20 && c < 0x7F && (i == 0 || text[i - 1].unicode() < 0x80);
}

// The start of the character that holds `position`. Only the text from the
// nearest certain start before it is looked at, so cutting a long text does
// not walk all of it.
qsizetype characterStart(const QString& text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return std::clamp<qsizetype>(position, 0, text.size());
    if (startsCharacter(text, position))
        return position;
    // `position` has just failed the test, so the search begins one before it and ends at 0 at the
    // latest.
    qsizetype from = position - 1;
    while (from > 0 && !startsCharacter(text, from))
        --from;
    // Two units past the cut take in the code point that begins there, even a surrogate pair, so
    // the finder can tell whether it joins the text before.
    const qsizetype to = std::min(text.size(), position + 2);
    const QString window = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(position - from);
    if (finder.isAtBoundary())
        return position;
    return from + std::max<qsizetype>(finder.toPreviousBoundary(), 0);
}

} // namespace

qsizetype length(QStringView text, Unit unit)
{
    if (unit == Unit::characters) {
        const QString copy = text.toString();
        if (copy.isEmpty())
            return 0;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
        qsizetype count = 0;
        // The finder starts at 0, so its first boundary is the end of the first character and each
        // further one adds a character.
        while (finder.toNextBoundary() != -1)
            ++count;
        return count;
    }
    return measure(text, unit);
}

QString leading(const QString& text, qsizetype limit, Unit unit)
{
    if (limit <= 0 || text.isEmpty())
        return {};
    // The furthest index reachable within the limit, ignoring characters.
    qsizetype end = 0;
    qsizetype taken = 0;
    if (unit == Unit::characters) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype next = finder.toNextBoundary(); next != -1 && taken < limit; next = finder.toNextBoundary()) {
            end = next;
            ++taken;
        }
        return text.left(end);
    }
    while (end < text.size()) {
        const Step s = step(text, end, unit);
        // A code point that does not fit is left out whole: with 5 bytes, "aé€" takes 1 + 2 and
        // stops, as the 3 of "€" would make 6.
        if (taken + s.size > limit)
            break;
        taken += s.size;
        end += s.units;
    }
    if (end >= text.size())
        return text;
    // The cut may still fall between a letter and its combining accent; then the letter goes too.
    return text.left(characterStart(text, end));
}

QString trailing(const QString& text, qsizetype limit, Unit unit)
{
    if (limit <= 0 || text.isEmpty())
        return {};
    qsizetype begin = text.size();
    qsizetype taken = 0;
    if (unit == Unit::characters) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.toEnd();
        for (qsizetype previous = finder.toPreviousBoundary(); previous != -1 && taken < limit;
             previous = finder.toPreviousBoundary()) {
            begin = previous;
            ++taken;
        }
        return text.mid(begin);
    }
    while (begin > 0) {
        // The unit (or pair) that ends at `begin`.
        qsizetype start = begin - 1;
        // Goes back over both halves, so that step() meets the pair at its high half.
        if (start > 0 && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate())
            --start;
        const Step s = step(text, start, unit);
        if (taken + s.size > limit)
            break;
        taken += s.size;
        begin = start;
    }
    if (begin <= 0)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(begin);
    // The start moves forward here, since moving it back would lengthen the tail past the limit.
    if (!finder.isAtBoundary()) {
        const qsizetype next = finder.toNextBoundary();
        begin = next == -1 ? text.size() : next;
    }
    return text.mid(begin);
}

QString clamped(const QString& text, qsizetype limit, Unit unit)
{
    if (length(text, unit) <= limit)
        return text;
    // The ellipsis takes three bytes in UTF-8 and inside a JSON string. With 5 bytes "abcdef"
    // becomes "ab…", 2 + 3. A limit too small for the mark gives an empty text.
    const qsizetype mark = unit == Unit::utf8Bytes || unit == Unit::escapedBytes ? 3 : 1;
    if (limit < mark)
        return {};
    return leading(text, limit - mark, unit) + QChar(ellipsis);
}

QString halved(const QString& text)
{
    // The division rounds down, so repeated halving ends in an empty text: one byte gives a limit
    // of 0.
    return leading(text, utf8Bytes(text) / 2, Unit::utf8Bytes);
}

// The sequences must go before the controls do: withoutControls() alone would drop the ESC and
// leave "[31m" standing as text.
QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1B && i + 1 < n && text[i + 1] == u'[') {
            // ESC [ parameters intermediates final
            qsizetype j = i + 2;
            const auto isParameter = [](char16_t p) { return p >= 0x30 && p <= 0x3F; };
            while (j < n && isParameter(text[j].unicode()))
                ++j;
            while (j < n && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2F)
                ++j;
            if (j < n && text[j].unicode() >= 0x40 && text[j].unicode() <= 0x7E) {
                // The loop's own ++i then passes the final byte. A sequence that is cut short does
                // not get here: its ESC is appended like any character, and its parameters stay as
                // text.
                i = j;
                continue;
            }
        }
        out.append(QChar(c));
    }
    return Text::withoutControls(out);
}

bool hidesItself(QStringView text)
{
    return Text::hidesItself(text);
}

QString displayName(const QString& text, qsizetype limit)
{
    const QString kept = Text::shown(text, Text::Lines::Joined).trimmed();
    // Tested after trimming, so a name of blanks gets the dash too.
    if (kept.isEmpty())
        return QStringLiteral("\u2014");
    return clamped(kept, limit, Unit::scalars);
}

} // namespace pomarel::TextMeasure
