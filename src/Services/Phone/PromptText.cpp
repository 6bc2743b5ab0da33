#include "Services/Phone/PromptText.h"

#include "Platform/Text.h"

#include <QList>
#include <algorithm>

namespace pomarel::PromptText {

namespace {

// Controls, line and paragraph separators, the byte order mark and every
// bidirectional control. Claude Code keeps a pasted text that holds a
// bidirectional mark in its input line, unsent, for the user to review.
bool isForbidden(char32_t c)
{
    return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029
        || c == 0xFEFF || Text::isBidiControl(c);
}

bool isBlank(char32_t c)
{
    return QChar::isSpace(c);
}

} // namespace

QString normalize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool afterReturn = false;
    for (const QChar c : text) {
        if (c == u'\r') {
            out.append(u'\n');
            afterReturn = true;
            continue;
        }
        if (!(c == u'\n' && afterReturn))
            out.append(c);
        afterReturn = false;
    }
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'\t' || out[end - 1] == u'\n'))
        --end;
    out.truncate(end);
    return out;
}

std::variant<QString, Problem> check(const QString& text)
{
    QString normal = normalize(text);
    const QList<uint> scalars = normal.toUcs4();
    if (std::all_of(scalars.cbegin(), scalars.cend(), [](uint c) { return isBlank(c); }))
        return Problem::empty;
    if (std::any_of(scalars.cbegin(), scalars.cend(), [](uint c) { return isForbidden(c); }))
        return Problem::controlCharacters;
    if (normal.toUtf8().size() > maxBytes)
        return Problem::tooLong;
    if (normal.count(u'\n') >= maxLineFeeds)
        return Problem::tooManyLines;
    const auto first = std::find_if(scalars.cbegin(), scalars.cend(), [](uint c) { return !isBlank(c); });
    if (first != scalars.cend() && *first == u'!')
        return Problem::shellCommand;
    return normal;
}

} // namespace pomarel::PromptText
