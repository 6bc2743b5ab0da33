#include "Model/HistoryDayLabel.h"

#include <QList>

namespace pomarel::HistoryDayLabel {

namespace {

struct Piece {
    QString text;
    bool field = false;
};

// Runs of one pattern letter are fields; everything else, quoted text
// included, is literal.
QList<Piece> tokenize(const QString& format)
{
    QList<Piece> pieces;
    auto literal = [&](const QString& s) {
        if (!pieces.isEmpty() && !pieces.last().field)
            pieces.last().text += s;
        else
            pieces.append({s, false});
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            const qsizetype end = format.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? format.size() : end + 1;
            literal(format.mid(i, stop - i));
            i = stop;
        } else if (c.isLetter() && c.unicode() < 0x80) {
            qsizetype j = i;
            while (j < format.size() && format[j] == c)
                ++j;
            pieces.append({format.mid(i, j - i), true});
            i = j;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    return pieces;
}

} // namespace

QString reducedFormat(const QLocale& locale, bool weekday, bool month)
{
    QList<Piece> kept;
    for (const Piece& piece : tokenize(locale.dateFormat(QLocale::LongFormat))) {
        if (!piece.field) {
            // Of two separators left side by side by a dropped field, the
            // first stays.
            if (kept.isEmpty() || !kept.last().field)
                continue;
            kept.append(piece);
            continue;
        }
        const QChar letter = piece.text[0];
        if (letter == u'd' && piece.text.size() >= 3) {
            if (weekday)
                kept.append({QStringLiteral("ddd"), true});
        } else if (letter == u'd') {
            kept.append({QStringLiteral("d"), true});
        } else if (letter == u'M') {
            if (month)
                kept.append({piece.text.size() >= 3 ? QStringLiteral("MMM") : piece.text, true});
        }
    }
    while (!kept.isEmpty() && !kept.last().field)
        kept.removeLast();
    QString format;
    for (const Piece& piece : kept)
        format += piece.text;
    return format;
}

QString full(const QDateTime& day, const Calendar& calendar, const QLocale& locale)
{
    return locale.toString(calendar.date(day), reducedFormat(locale, true, true));
}

QString axis(const QDateTime& day, HistoryRange range, const Calendar& calendar, const QLocale& locale)
{
    const bool week = range == HistoryRange::week;
    return locale.toString(calendar.date(day), reducedFormat(locale, week, !week));
}

} // namespace pomarel::HistoryDayLabel
