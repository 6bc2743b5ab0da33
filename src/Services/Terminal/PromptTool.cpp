/*
 * Cleans prompts before they are typed and cuts a terminal's text to its last lines. Both cleaning
 * functions share one helper and differ only in the limit they hand it.
 */
#include "Services/Terminal/PromptTool.h"

#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/TypedText.h"

#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <limits>

namespace pomarel::PromptTool {

const CommandRunner run = KeyTerminals::runner(std::chrono::seconds(20));

namespace {

// Every line of `text` cleaned, joined by line feeds, cut to `limit`
// characters.
QString cleanedLines(const QString& text, qsizetype limit)
{
    QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    qsizetype room = limit;
    for (QString& line : lines) {
        // TypedText::clean() drops line feeds, so each line is cleaned alone. With a limit of 10,
        // a line of 4 leaves room for 5 after its line feed, and a second line of 8 is cut to 5.
        line = TypedText::clean(line, qMax<qsizetype>(room, 0));
        room -= line.size() + 1;
    }
    // Lines past the limit come out empty but still add line feeds, which left() cuts off.
    return lines.join(u'\n').left(limit);
}

} // namespace

QString typable(const QString& text)
{
    return cleanedLines(text, maxLength);
}

QString stripped(const QString& text)
{
    return cleanedLines(text, std::numeric_limits<qsizetype>::max());
}

QString tail(const QString& text, int lines)
{
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QStringList all = text.split(u'\n');
    for (QString& line : all)
        line.remove(trailing);
    while (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    if (all.size() > lines)
        all = all.mid(all.size() - qMax(lines, 0));
    return all.join(u'\n');
}

} // namespace pomarel::PromptTool
