/*
 * Turns text into one shell word, quoting it only when needed.
 */
#include "Services/Hooks/ShellQuote.h"

namespace pomarel::ShellQuote {

namespace {

bool isPlain(QChar c)
{
    if (c.unicode() >= 0x80)
        return false;
    return c.isLetterOrNumber() || QStringView(u"_-./+:@%,=").contains(c);
}

} // namespace

QString word(const QString& text)
{
    // Empty text must be quoted as '', since all_of() is true for an empty range.
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), isPlain))
        return text;
    QString quoted = text;
    // For example, it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace pomarel::ShellQuote
