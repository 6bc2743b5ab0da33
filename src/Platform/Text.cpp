#include "Platform/Text.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <utility>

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

namespace {

// The code point at `at` and the number of UTF-16 units it takes; half a
// surrogate pair is itself, one unit.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype at)
{
    const char16_t unit = text.at(at).unicode();
    if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(at + 1).unicode()), 2};
    return {unit, 1};
}

// The code point that ends just before `at`; nothing at the start.
std::optional<char32_t> codePointBefore(QStringView text, qsizetype at)
{
    if (at <= 0)
        return std::nullopt;
    const char16_t unit = text.at(at - 1).unicode();
    if (QChar::isLowSurrogate(unit) && at >= 2 && text.at(at - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(at - 2).unicode(), unit);
    return unit;
}

bool has(char32_t c, UProperty property)
{
    return u_hasBinaryProperty(UChar32(c), property);
}

// A letter or mark of a script whose letters joiners and variation
// selectors shape (Arabic, the Indic scripts, Mongolian …); not of the
// scripts that have no use for them, nor of none in particular.
std::optional<UScriptCode> joiningScript(std::optional<char32_t> c)
{
    if (!c || !(u_isalpha(UChar32(*c)) || (U_GET_GC_MASK(UChar32(*c)) & U_GC_M_MASK)))
        return std::nullopt;
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(*c), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    switch (script) {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
    case USCRIPT_UNKNOWN:
    case USCRIPT_LATIN:
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC:
    case USCRIPT_ARMENIAN:
    case USCRIPT_GEORGIAN:
        return std::nullopt;
    default:
        return script;
    }
}

bool isEmojiPart(std::optional<char32_t> c)
{
    return c && (has(*c, UCHAR_EXTENDED_PICTOGRAPHIC) || has(*c, UCHAR_EMOJI_MODIFIER) || *c == 0xFE0F);
}

// Whether the default-ignorable `c` between `before` and `after` only
// shapes them.
bool shapes(char32_t c, std::optional<char32_t> before, std::optional<char32_t> after)
{
    if (has(c, UCHAR_VARIATION_SELECTOR)) {
        return before && !has(*before, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
            && (has(*before, UCHAR_EMOJI) || has(*before, UCHAR_IDEOGRAPHIC) || joiningScript(before));
    }
    const std::optional<UScriptCode> script = joiningScript(before);
    const bool betweenLetters = script && script == joiningScript(after);
    if (c == 0x200D)
        return betweenLetters || (isEmojiPart(before) && after && has(*after, UCHAR_EXTENDED_PICTOGRAPHIC));
    if (c == 0x200C)
        return betweenLetters;
    return false;
}

Shows shows(char32_t c, qsizetype units, std::optional<char32_t> before, std::optional<char32_t> after)
{
    if (c >= 0x20 && c < 0x7F)
        return Shows::Itself;
    switch (c) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return Shows::LineEnd;
    case u'\t':
        return Shows::Tab;
    default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (units == 1 && QChar::isSurrogate(c)))
        return Shows::Control;
    if (has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !shapes(c, before, after))
        return Shows::Hidden;
    return Shows::Itself;
}

// Walks `text` as shown() takes it: `visit(at, units, how)` for each
// character.
template <typename Visit> void walk(QStringView text, Visit visit)
{
    std::optional<char32_t> before;
    for (qsizetype at = 0; at < text.size();) {
        const auto [c, units] = codePointAt(text, at);
        const std::optional<char32_t> after
            = at + units < text.size() ? std::optional(codePointAt(text, at + units).first) : std::nullopt;
        visit(at, units, shows(c, units, before, after));
        before = c;
        at += units;
    }
}

// `text` as shown() makes it, with what is Hidden kept when `keepHidden`.
QString rebuilt(const QString& text, Lines lines, bool keepHidden)
{
    // Most texts hold nothing to change: they are kept as they are, uncopied.
    bool plain = true;
    walk(text, [&](qsizetype at, qsizetype, Shows how) {
        if (how == Shows::Itself || (how == Shows::Hidden && keepHidden))
            return;
        if (lines == Lines::Kept && (how == Shows::Tab || (how == Shows::LineEnd && text.at(at) == u'\n')))
            return;
        plain = false;
    });
    if (plain)
        return text;
    QString out;
    out.reserve(text.size());
    bool afterReturn = false;
    walk(text, [&](qsizetype at, qsizetype units, Shows how) {
        const bool lineFeedAfterReturn = afterReturn && text.at(at) == u'\n';
        afterReturn = text.at(at) == u'\r';
        switch (how) {
        case Shows::Itself:
            out.append(QStringView(text).sliced(at, units));
            break;
        case Shows::LineEnd:
            if (!lineFeedAfterReturn)
                out.append(lines == Lines::Kept ? u'\n' : u' ');
            break;
        case Shows::Tab:
            out.append(lines == Lines::Kept ? u'\t' : u' ');
            break;
        case Shows::Hidden:
            if (keepHidden)
                out.append(QStringView(text).sliced(at, units));
            break;
        case Shows::Control:
            // Half a pair reads as the replacement character, as the JSON
            // writer writes it.
            if (text.at(at).isSurrogate())
                out.append(QChar(QChar::ReplacementCharacter));
            break;
        }
    });
    return out;
}

} // namespace

Shows showsAt(QStringView text, qsizetype at)
{
    const auto [c, units] = codePointAt(text, at);
    if (units == 1 && QChar::isLowSurrogate(c) && codePointBefore(text, at + 1) != c)
        return Shows::Itself; // the second half of a pair
    const std::optional<char32_t> after
        = at + units < text.size() ? std::optional(codePointAt(text, at + units).first) : std::nullopt;
    return shows(c, units, codePointBefore(text, at), after);
}

QString shown(const QString& text, Lines lines)
{
    return rebuilt(text, lines, false);
}

QString withoutControls(const QString& text)
{
    return rebuilt(text, Lines::Kept, true);
}

bool hidesItself(QStringView text)
{
    bool hides = false;
    walk(text, [&hides](qsizetype, qsizetype, Shows how) { hides = hides || how == Shows::Hidden || how == Shows::Control; });
    return hides;
}

QString withoutInvisibles(const QString& text)
{
    return shown(text, Lines::Joined);
}

bool isBidiControl(char32_t c)
{
    return has(c, UCHAR_BIDI_CONTROL);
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
