/*
 * Turns the bytes of a screen hardcopy into text and repairs characters that were cut down to one
 * byte. Each repair rests on the same fact: what is left is the low byte of the character's code,
 * as 0x2714 leaves 0x14 and 0x276f leaves 0x6f, the letter "o". Control codes are replaced
 * wherever they stand, while letters that also occur in ordinary words are replaced only where the
 * line's shape fits.
 */
#include "Services/Terminal/GNUScreenText.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace pomarel::GNUScreenText {

QString decode(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        // Pure ASCII is valid UTF-8 too, but it may be a cut-down hardcopy, since 0x00, 0x02, "o"
        // and "L" are all ASCII. Only a character above 0x7f shows that UTF-8 was really written.
        for (const QChar c : text) {
            if (c.unicode() > 0x7f)
                return text;
        }
    }
    return restore(QString::fromLatin1(bytes));
}

QString restore(const QString& text)
{
    QString replaced = text;
    for (QChar& c : replaced) {
        switch (c.unicode()) {
        case 0x00: c = QChar(0x2500); break;
        case 0x02: c = QChar(0x2502); break;
        case 0x10: c = QChar(0x2610); break;
        case 0x12: c = QChar(0x2612); break;
        case 0x14: c = QChar(0x2714); break;
        case 0x19: c = QChar(0x2019); break;
        case 0x90: c = QChar(0x2190); break;
        case 0x92: c = QChar(0x2192); break;
        default: break;
        }
    }
    // "  o 1. Yes" becomes "  ❯ 1. Yes"; "o yes" stays, as no number with a dot follows.
    static const QRegularExpression option(QStringLiteral("\\A(\\s*)o(\\s+\\d{1,2}\\.\\s.*)\\z"));
    static const QRegularExpression pointer(QStringLiteral("\\A(\\s*)o\\z"));
    // The whitespace after the letter is required, so a word that begins with "Ï" keeps it.
    static const QRegularExpression bullet(QStringLiteral("\\A(\\s*)\u00cf(\\s.*)\\z"));
    QStringList lines = replaced.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QString trimmed = line;
        trimmed.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
        // Blanks are dropped only for the count; the replacement works on the line itself and
        // keeps its spacing. Ten "L" make a rule, nine stay letters.
        if (trimmed.size() > 9 && trimmed.count(QLatin1Char('L')) == trimmed.size()) {
            line.replace(QLatin1Char('L'), QChar(0x254c));
            continue;
        }
        // "." must not cross a line break, and there is none inside a line.
        if (const auto match = option.match(line); match.hasMatch())
            line = match.captured(1) + QChar(0x276f) + match.captured(2);
        else if (const auto match = pointer.match(line); match.hasMatch())
            line = match.captured(1) + QChar(0x276f);
        else if (const auto match = bullet.match(line); match.hasMatch())
            line = match.captured(1) + QChar(0x25cf) + match.captured(2);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace pomarel::GNUScreenText
