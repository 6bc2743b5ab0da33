#include "Services/Phone/PromptText.h"

#include "Platform/Text.h"

#include <QList>
#include <algorithm>

namespace pomarel::PromptText {

namespace {

// What a screen would not show as it is (Text::shown()): controls, line
// ends other than the line feed, the bidirectional controls, the zero-width
// and other characters that draw nothing. A prompt is typed as it was
// written or not at all. Claude Code keeps a pasted text that holds a
// bidirectional mark in its input line, unsent, for the user to review.
bool isForbidden(const QString& text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        switch (Text::showsAt(text, at)) {
        case Text::Shows::Itself:
        case Text::Shows::Tab:
            break;
        case Text::Shows::LineEnd:
            if (text.at(at) != u'\n')
                return true;
            break;
        case Text::Shows::Control:
        case Text::Shows::Hidden:
            return true;
        }
    }
    return false;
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
    if (isForbidden(normal))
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
