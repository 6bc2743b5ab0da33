#include "Platform/Text.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>

namespace pomarel::Text {

namespace {

// The grapheme clusters in `text`, counted up to `limit` + 1 at the most.
qsizetype countGraphemes(const QString& text, qsizetype limit)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Qt compares with the C locale byte by byte, ignoring numeric mode, so the
// collator needs a real language: the user's, or English when the system runs
// in the C locale.
QLocale collationLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

const QCollator& naturalCollator()
{
    // A collator is costly to build and not safe to share across threads.
    thread_local const QCollator collator = [] {
        QCollator made(collationLocale());
        made.setNumericMode(true);
        return made;
    }();
    return collator;
}

} // namespace

QString firstGraphemes(const QString& text, qsizetype maximum)
{
    if (maximum <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype end = 0;
    while (count < maximum) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
        ++count;
    }
    return text.first(end);
}

QString withoutInvisibles(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t c = text.at(at).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            units = 2;
        }
        const QChar::Category category = QChar::category(c);
        const bool invisible = category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || (category == QChar::Other_Format && c != 0x200D);
        if (!invisible)
            kept.append(QStringView(text).sliced(at, units));
        at += units - 1;
    }
    return kept;
}

bool isBidiControl(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        // The implicit marks take the direction they mark.
        return c == 0x200E || c == 0x200F || c == 0x061C;
    }
}

bool isInvisibleFormat(char32_t c)
{
    if (QChar::category(c) != QChar::Other_Format)
        return false;
    // The format characters Unicode keeps visible: the prepended
    // concatenation marks, the interlinear annotation marks and the
    // hieroglyph format controls.
    const bool prepended = (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F || c == 0x0890 || c == 0x0891
        || c == 0x08E2 || c == 0x110BD || c == 0x110CD;
    const bool drawn = (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x13440);
    return !prepended && !drawn;
}

bool hasInvisibleFormat(QStringView text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t c = text.at(at).unicode();
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            ++at;
        }
        if (isInvisibleFormat(c))
            return true;
    }
    return false;
}

QString withoutBidiControls(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        // Every bidirectional control lies in the basic plane.
        if (!isBidiControl(text.at(at).unicode()))
            kept.append(text.at(at));
    }
    return kept;
}

QString trimmedBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

int graphemeCount(const QString& text)
{
    // No text has more clusters than UTF-16 units: the limit never stops it.
    return int(countGraphemes(text, text.size()));
}

bool fitsGraphemes(const QString& text, qsizetype maximum)
{
    // Every character takes at least one UTF-16 unit, so short texts need no
    // counting.
    if (text.isEmpty())
        return false;
    return text.size() <= maximum || countGraphemes(text, maximum) <= maximum;
}

QString droppingLastGrapheme(const QString& text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return text.left(start < 0 ? 0 : start);
}

int naturalCompare(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    const int order = naturalCollator().compare(a, b);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return a.compare(b) < 0 ? -1 : 1;
}

namespace {

// The sort key of `text` with this thread's collator. Lists are ordered
// again at every refresh by the same few names (projects, agent kinds), and
// a key costs far more to make than to look up; the keys kept are bounded.
QCollatorSortKey naturalSortKey(const QString& text)
{
    thread_local QHash<QString, QCollatorSortKey> keys;
    const auto known = keys.constFind(text);
    if (known != keys.cend())
        return *known;
    if (keys.size() >= 1024)
        keys.clear();
    return *keys.insert(text, naturalCollator().sortKey(text));
}

} // namespace

NaturalKey::NaturalKey(const QString& text)
    : m_text(text)
    , m_key(naturalSortKey(text))
{ }

int NaturalKey::compare(const NaturalKey& other) const
{
    if (m_text == other.m_text)
        return 0;
    const int order = m_key.compare(other.m_key);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return m_text.compare(other.m_text) < 0 ? -1 : 1;
}

QString folded(const QString& text, Folds folds)
{
    QString result = text;
    if (folds.testFlag(Fold::Diacritics)) {
        const QString decomposed = result.normalized(QString::NormalizationForm_D);
        QString stripped;
        stripped.reserve(decomposed.size());
        for (QChar c : decomposed) {
            if (c.category() != QChar::Mark_NonSpacing)
                stripped.append(c);
        }
        result = stripped.normalized(QString::NormalizationForm_C);
    }
    if (folds.testFlag(Fold::Case))
        result = result.toLower();
    return result;
}

bool contains(const QString& text, const QString& query, Folds folds)
{
    return folded(text, folds).contains(folded(query, folds));
}

} // namespace pomarel::Text
