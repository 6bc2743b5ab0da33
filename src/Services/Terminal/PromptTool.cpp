#include "Services/Terminal/PromptTool.h"

#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/TypedText.h"

#include <QRegularExpression>
#include <QStringList>
#include <chrono>

namespace pomarel::PromptTool {

const CommandRunner run = KeyTerminals::runner(std::chrono::seconds(20));

QString typable(const QString& text)
{
    QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    qsizetype room = maxLength;
    for (QString& line : lines) {
        line = TypedText::clean(line, qMax<qsizetype>(room, 0));
        room -= line.size() + 1;
    }
    return lines.join(u'\n').left(maxLength);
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
