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

// `text` without the characters that change how other text shows rather than
// showing themselves: controls, format characters (the bidirectional
// overrides and isolates among them) and line and paragraph separators. The
// zero-width joiner stays, as it joins emoji sequences into one picture.
QString withoutInvisibles(const QString& text);

// Whether `c` is one of Unicode's bidirectional controls (its Bidi_Control
// property): the embeddings, overrides and isolates with the characters that
// end them, and the three implicit marks (left-to-right, right-to-left and
// Arabic letter mark). Each changes the order in which the text around it
// reads, and shows nothing itself.
bool isBidiControl(char32_t c);
// Whether `c` is a format character that draws nothing (Unicode's
// default-ignorable format characters): the bidirectional controls, the
// zero-width spaces and joiners, the word joiner and invisible operators, the
// soft hyphen, the byte order mark and the tag characters among them. The
// format characters that do draw (the number signs that span the digits after
// them, the interlinear annotation marks, the hieroglyph format controls) are
// not.
bool isInvisibleFormat(char32_t c);
// Whether `text` holds a character that isInvisibleFormat().
bool hasInvisibleFormat(QStringView text);
// `text` without its bidirectional controls.
QString withoutBidiControls(const QString& text);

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
