#include "Services/Terminal/TypedText.h"

namespace pomarel::TypedText {

namespace {

// A tab is typed as it was written: the texts that may not hold one are
// refused before they come here.
bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f);
}

// The index after the escape sequence that starts at `i` (an ESC or a C1
// introducer).
qsizetype skipSequence(const QString& text, qsizetype i)
{
    const qsizetype n = text.size();
    char16_t kind = text[i].unicode();
    ++i;
    if (kind == 0x1b) {
        if (i >= n)
            return i;
        const char16_t next = text[i].unicode();
        // ESC [ is CSI, ESC ] is OSC, ESC P DCS, ESC X SOS, ESC ^ PM, ESC _ APC.
        switch (next) {
        case u'[': kind = 0x9b; break;
        case u']': kind = 0x9d; break;
        case u'P': kind = 0x90; break;
        case u'X': kind = 0x98; break;
        case u'^': kind = 0x9e; break;
        case u'_': kind = 0x9f; break;
        default:
            // Two- or three-character escapes: intermediates, then one final.
            while (i < n && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2f)
                ++i;
            return i < n ? i + 1 : i;
        }
        ++i;
    }
    if (kind == 0x9b) {
        // Parameters and intermediates, then one final byte in @ to ~.
        while (i < n && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x3f)
            ++i;
        while (i < n && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2f)
            ++i;
        return i < n ? i + 1 : i;
    }
    if (kind == 0x90 || kind == 0x98 || kind == 0x9d || kind == 0x9e || kind == 0x9f) {
        // A string ended by BEL, ST (ESC \) or the C1 ST.
        while (i < n) {
            const char16_t c = text[i].unicode();
            if (c == 0x07 || c == 0x9c)
                return i + 1;
            if (c == 0x1b && i + 1 < n && text[i + 1] == u'\\')
                return i + 2;
            ++i;
        }
        return i;
    }
    return i;
}

} // namespace

QString clean(const QString& text, qsizetype limit)
{
    QString out;
    out.reserve(std::min(text.size(), limit));
    qsizetype i = 0;
    while (i < text.size() && out.size() < limit) {
        const char16_t c = text[i].unicode();
        if (c == 0x1b || c == 0x9b || c == 0x90 || c == 0x98 || c == 0x9d || c == 0x9e || c == 0x9f) {
            i = skipSequence(text, i);
            continue;
        }
        if (isControl(c)) {
            ++i;
            continue;
        }
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                if (out.size() + 2 > limit)
                    break;
                out.append(text[i]);
                out.append(text[i + 1]);
                i += 2;
            } else {
                ++i; // a lone half is no character
            }
            continue;
        }
        if (QChar::isLowSurrogate(c)) {
            ++i;
            continue;
        }
        out.append(text[i]);
        ++i;
    }
    return out;
}

} // namespace pomarel::TypedText
