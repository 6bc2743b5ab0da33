/*
 * Extracts usable tab titles from the Orca tool's JSON list. parse() walks down to the terminals,
 * passes each title through clean() and stores what is left under the terminal's handle. Output of
 * the wrong shape gives an empty map rather than an error.
 */
#include "Services/Agents/OrcaTerminalTitles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace pomarel::OrcaTerminalTitles {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Where the first letter or number of `text` begins (whole code points, so a
// letter outside the basic plane counts); the size when there is none.
qsizetype firstLetterOrNumber(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
        if (QChar::isLetterOrNumber(codePoint))
            return i;
        // A surrogate pair fills two positions, so its second half is stepped over.
        if (codePoint > 0xFFFF)
            ++i;
    }
    return text.size();
}

} // namespace

std::optional<QString> clean(const QString& title)
{
    if (title.startsWith(QLatin1String("..")))
        return std::nullopt;
    // Everything before the first letter or number goes, brackets and quotes included: "* Fix
    // tests " becomes "Fix tests". A title with neither starts at its own end and comes out empty.
    qsizetype begin = firstLetterOrNumber(title);
    qsizetype end = title.size();
    while (begin < end && isBlank(title[begin]))
        ++begin;
    while (end > begin && isBlank(title[end - 1]))
        --end;
    const QString cleaned = title.mid(begin, end - begin);
    if (cleaned.isEmpty() || cleaned == QLatin1String("Claude Code"))
        return std::nullopt;
    return cleaned;
}

QHash<QString, QString> parse(const QByteArray& output)
{
    QHash<QString, QString> titles;
    const QJsonDocument document = QJsonDocument::fromJson(output);
    if (!document.isObject())
        return titles;
    const QJsonValue result = document.object().value(QLatin1String("result"));
    if (!result.isObject())
        return titles;
    const QJsonValue terminals = result.toObject().value(QLatin1String("terminals"));
    if (!terminals.isArray())
        return titles;
    const QJsonArray list = terminals.toArray();
    // The whole list is checked before anything is stored: one element that is no object makes the
    // result empty, whereas an object lacking a handle or title is just skipped below.
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            return {};
    }
    for (const QJsonValue& element : list) {
        const QJsonObject terminal = element.toObject();
        const QJsonValue handle = terminal.value(QLatin1String("handle"));
        const QJsonValue title = terminal.value(QLatin1String("title"));
        if (!handle.isString() || !title.isString())
            continue;
        // A title that cleans to nothing stores nothing, so an earlier title under the same handle
        // stays.
        if (const std::optional<QString> cleaned = clean(title.toString()))
            titles.insert(handle.toString(), *cleaned);
    }
    return titles;
}

} // namespace pomarel::OrcaTerminalTitles
