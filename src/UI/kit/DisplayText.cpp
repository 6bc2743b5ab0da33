#include "UI/kit/DisplayText.h"

#include "Platform/Text.h"

#include <QList>

namespace pomarel::DisplayText {

namespace {

bool isLineControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || Text::isBidiControl(c);
}

// Whether `text` holds nothing oneLine changes: no control, break or
// bidirectional control (all in the basic plane) and no lone surrogate.
bool isPlainLine(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; ++at) {
        const QChar c = text.at(at);
        if (c.isHighSurrogate() && at + 1 < size && text.at(at + 1).isLowSurrogate()) {
            ++at;
            continue;
        }
        if (c.isSurrogate() || isLineControl(c.unicode()))
            return false;
    }
    return true;
}

} // namespace

QString oneLine(const QString& text)
{
    // Most names hold nothing to drop: they are shown as they are, uncopied.
    if (isPlainLine(text))
        return text;
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) {
            // A line or tab break inside a name reads as a space; other
            // control characters are dropped.
            if (c == u'\n' || c == u'\t' || c == u'\r' || c == 0x2028 || c == 0x2029)
                out += u' ';
            continue;
        }
        if (Text::isBidiControl(c))
            continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString menuItem(const QString& text)
{
    return oneLine(text).replace(u'&', QStringLiteral("&&"));
}

QString tooltip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Long lines are broken at spaces only: a path or a URL stays whole.
    constexpr qsizetype longLine = 100;
    QStringList lines;
    for (QString line : text.split(u'\n')) {
        while (line.size() > longLine) {
            const qsizetype space = line.lastIndexOf(u' ', longLine);
            if (space <= 0)
                break;
            lines.append(line.left(space));
            line = line.mid(space + 1);
        }
        lines.append(line);
    }
    // A tooltip is taken as rich text when it looks like markup; wrapping the
    // escaped text in a paragraph makes it always rich, so it always reads as
    // written. Its lines are kept as they are, never wrapped by the tooltip.
    return QStringLiteral("<p style='white-space:pre'>") + lines.join(u'\n').toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace pomarel::DisplayText
