#include "UI/kit/DisplayText.h"

#include "Platform/Text.h"


namespace pomarel::DisplayText {

QString oneLine(const QString& text)
{
    return Text::shown(text, Text::Lines::Joined);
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
