#pragma once

#include <QCollatorSortKey>
#include <QFlags>
#include <QString>

namespace pomarel::Text {

// Removes leading and trailing blanks: the space separators (Unicode Zs) and
// the tab. Line breaks stay.
QString trimmedBlanks(const QString& text);
// Removes leading and trailing blanks and line breaks (QString::trimmed).
QString trimmed(const QString& text);

// The number of user-perceived characters (extended grapheme clusters): an
// emoji with modifiers or a letter with combining accents counts once.
int graphemeCount(const QString& text);
// True when `text` has from 1 to `maximum` user-perceived characters, as limits
// on names and ids are counted. Counting stops once it passes `maximum`, so a
// huge text is not walked to its end.
bool fitsGraphemes(const QString& text, qsizetype maximum);
// `text` without its last grapheme cluster; empty stays empty.
QString droppingLastGrapheme(const QString& text);
// The first `maximum` grapheme clusters of `text` (all of it when shorter).
QString firstGraphemes(const QString& text, qsizetype maximum);

// The one rule for text from outside (names, titles, branches, asks,
// summaries, notices) that reaches a screen: the panel, a desktop notice or
// the phone. What draws nothing, or changes how the text around it reads,
// never reaches one:
//  - a line end (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029) is one line
//    feed where lines are kept, and a space where one line is shown, as is
//    a tab there;
//  - every other control character is dropped; half a surrogate pair is
//    the replacement character U+FFFD;
//  - so is every default-ignorable code point: the bidirectional controls,
//    the zero-width spaces, joiners and non-joiners, the variation
//    selectors, the fillers (U+115F, U+3164 …), the combining grapheme
//    joiner, the byte order mark, the tag characters, the invisible
//    operators and the rest of Unicode's list;
//  - but for those that only shape the characters beside them: a variation
//    selector right after an emoji or an ideograph, a zero-width joiner
//    between two emoji (a family, a flag) or between two letters of a
//    script that joins them, a zero-width non-joiner between two such
//    letters.
enum class Lines { Kept, Joined };
QString shown(const QString& text, Lines lines);
// Whether `text` holds a character that shown() drops (line ends and tabs
// are not dropped): a text that would read otherwise than it is.
bool hidesItself(QStringView text);
// How shown() takes one character.
enum class Shows {
    Itself,
    LineEnd, // one line feed, or a space on one line
    Tab, // itself, or a space on one line
    Control, // dropped: a control character (half a surrogate pair: U+FFFD)
    Hidden, // dropped: draws nothing or changes how the text around it reads
};
// How shown() takes the character at `at` (a surrogate pair counts as one
// character; a low surrogate right after its high one is Itself).
Shows showsAt(QStringView text, qsizetype at);
// `text` with its line ends made line feeds and its controls dropped, as
// shown() does, but what is Hidden kept: for a text whose hidden characters
// are looked for afterwards (hidesItself()).
QString withoutControls(const QString& text);

// `text` on one line as shown() takes it (Lines::Joined).
QString withoutInvisibles(const QString& text);

// Whether `c` is one of Unicode's bidirectional controls (its Bidi_Control
// property): the embeddings, overrides and isolates with the characters that
// end them, and the three implicit marks (left-to-right, right-to-left and
// Arabic letter mark). Each changes the order in which the text around it
// reads, and shows nothing itself.
bool isBidiControl(char32_t c);

// Compares two names the way a file manager sorts them: by the user's
// language, letters before case, runs of digits by their value ("proj2" before
// "proj10"). Distinct strings never compare equal, so sorts by it are total.
// Returns <0, 0 or >0.
int naturalCompare(const QString& a, const QString& b);

// A precomputed natural-order key of one string, for sorting many strings:
// comparing two keys gives the same order as naturalCompare of their texts.
class NaturalKey {
public:
    explicit NaturalKey(const QString& text);
    int compare(const NaturalKey& other) const;
    const QString& text() const { return m_text; }

private:
    QString m_text;
    QCollatorSortKey m_key;
};

enum class Fold {
    Case = 0x1,
    Diacritics = 0x2,
};
Q_DECLARE_FLAGS(Folds, Fold)

// `text` folded for matching: Case lowercases it (Unicode default case
// mapping); Diacritics removes accents and other combining marks.
QString folded(const QString& text, Folds folds);
// Whether `text` contains `query` once both are folded. An empty query is
// contained in everything.
bool contains(const QString& text, const QString& query, Folds folds);

} // namespace pomarel::Text

Q_DECLARE_OPERATORS_FOR_FLAGS(pomarel::Text::Folds)
