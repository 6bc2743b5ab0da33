/*
 * Cleans agent-supplied text and fits it into fixed budgets. JSON strings go through plain(),
 * which strips and trims them, and then through cut() or scalars(), which report whether anything
 * was dropped. questions() combines these steps for each question, header, option label and
 * description, and gathers their reports into one flag for the whole result. Measuring and
 * shortening are left to TextMeasure, so counts and cuts use the same units.
 */
#include "Services/Mobile/Transcript/TranscriptNormalizer.h"

#include "Platform/Text.h"
#include "Shared/TextMeasure.h"

#include <QTextBoundaryFinder>

namespace pomarel {

namespace {

// Limits for questions(): two counts, three budgets in UTF-8 bytes, and one for the header in
// Unicode scalars.
constexpr int maxQuestions = 4;
constexpr int maxOptions = 8;
constexpr qsizetype labelBytes = 80;
constexpr qsizetype descriptionBytes = 240;
constexpr qsizetype questionBytes = 400;
constexpr qsizetype headerScalars = 24;

bool isInvisibleFormat(char32_t c)
{
    // Covers zero-width characters and direction marks, line and paragraph separators,
    // bidirectional embeddings, overrides and isolates, and the byte order mark. The zero-width
    // joiner is among them, so a joined emoji falls apart into its members.
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The extended grapheme clusters of `text`, in order.
template <typename Visit> void forEachCharacter(const QString& text, Visit visit)
{
    if (text.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // The visitor returns false to stop early. The view it gets points into `text` and must
        // not be kept beyond it.
        if (end > start && !visit(QStringView(text).mid(start, end - start)))
            return;
        start = end;
    }
}

bool isNewlineCharacter(QStringView character)
{
    const char32_t first = character.isEmpty() ? 0 : character.toUcs4().value(0);
    // Looking at the first scalar is enough: "\r\n" forms a single grapheme cluster, so it counts
    // as one break.
    return (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 || first == 0x2029;
}

// The non-empty lines of `text`, split at newline characters.
QStringList nonEmptyLines(const QString& text)
{
    QStringList lines;
    QString current;
    forEachCharacter(text, [&](QStringView character) {
        if (isNewlineCharacter(character)) {
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
        } else {
            current += character;
        }
        return true;
    });
    // The last line has no newline after it to trigger the append above.
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

} // namespace

qsizetype TranscriptNormalizer::scalarCount(QStringView text)
{
    return TextMeasure::scalars(text);
}

qsizetype TranscriptNormalizer::utf8Length(QStringView text)
{
    return TextMeasure::utf8Bytes(text);
}

QString TranscriptNormalizer::printable(const QString& text)
{
    return TextMeasure::printable(text);
}

TranscriptNormalizer::Cut TranscriptNormalizer::cut(const QString& text, qsizetype bytes, qsizetype lines)
{
    Cut result {text, false};
    // Lines are dropped first, so that text already left out does not count against the byte
    // budget.
    if (lines != noLineLimit) {
        const QStringList pieces = text.split(u'\n');
        // A trailing feed makes one more, empty piece: "a\n" with a limit of 1 becomes "a" and is
        // marked as cut. A negative limit acts as 0 and leaves no text.
        if (pieces.size() > lines) {
            result.text = pieces.mid(0, std::max<qsizetype>(lines, 0)).join(u'\n');
            result.cut = true;
        }
    }
    if (utf8Length(result.text) > bytes) {
        result.text = TextMeasure::leading(result.text, bytes, TextMeasure::Unit::utf8Bytes);
        result.cut = true;
    }
    return result;
}

std::optional<QString> TranscriptNormalizer::plain(const std::optional<JSONValue>& value)
{
    const auto string = value ? value->stringValue() : std::nullopt;
    if (!string)
        return std::nullopt;
    const QString clean = printable(*string);
    QString visible;
    visible.reserve(clean.size());
    // Going by scalars rather than UTF-16 units keeps surrogate pairs together.
    for (const char32_t c : clean.toUcs4()) {
        if (!isInvisibleFormat(c))
            visible.append(QString::fromUcs4(&c, 1));
    }
    // Trimming comes after the removal because an invisible character may have shielded blanks at
    // either end: U+200B, space, "x" becomes "x".
    visible = visible.trimmed();
    if (visible.isEmpty())
        return std::nullopt;
    return visible;
}

std::optional<QString> TranscriptNormalizer::firstLine(const std::optional<JSONValue>& value)
{
    const auto text = plain(value);
    if (!text)
        return std::nullopt;
    const QStringList lines = nonEmptyLines(*text);
    if (lines.isEmpty())
        return QString();
    // plain() trimmed the text as a whole, but blanks before the first line break are still there:
    // "ab  \ncd" gives "ab".
    return Text::trimmedBlanks(lines.first());
}

TranscriptNormalizer::Cut TranscriptNormalizer::scalars(const QString& text, qsizetype upTo)
{
    if (scalarCount(text) <= upTo)
        return {text, false};
    return {TextMeasure::leading(text, upTo, TextMeasure::Unit::scalars), true};
}

std::optional<TranscriptNormalizer::Questions> TranscriptNormalizer::questions(const JSONValue& input)
{
    const auto list = input[u"questions"];
    const JSONValue::Array* elements = list ? list->arrayValue() : nullptr;
    if (!elements)
        return std::nullopt;
    Questions result;
    for (const JSONValue& element : *elements) {
        if (!element.isObject())
            continue;
        const auto text = plain(element[u"question"]);
        // Checked before the limit, so a question without readable text sets the flag but takes
        // none of the four places.
        if (!text) {
            result.cut = true;
            continue;
        }
        // Reached when a further showable question turns up; exactly four leave the flag alone.
        if (result.questions.size() == maxQuestions) {
            result.cut = true;
            break;
        }
        RelayMessage::Entry::Question question;
        const auto options = element[u"options"];
        if (const JSONValue::Array* optionList = options ? options->arrayValue() : nullptr) {
            for (const JSONValue& option : *optionList) {
                if (!option.isObject())
                    continue;
                if (question.options.size() == maxOptions) {
                    result.cut = true;
                    break;
                }
                RelayMessage::Entry::Question::Option made;
                const auto label = plain(option[u"label"]);
                const QStringList lines = label ? nonEmptyLines(*label) : QStringList();
                const QString first = lines.isEmpty() ? QString() : Text::trimmedBlanks(lines.first());
                // An option without a usable label is kept under a placeholder, so the options
                // after it do not move up a place.
                if (first.isEmpty()) {
                    made.label = QStringLiteral("…");
                    result.cut = true;
                } else {
                    const Cut shown = cut(first, labelBytes);
                    made.label = shown.text;
                    // The flag is only ever raised: a later text that fits must not clear what an
                    // earlier one reported.
                    result.cut = result.cut || shown.cut;
                }
                if (const auto description = plain(option[u"description"])) {
                    const Cut shown = cut(*description, descriptionBytes);
                    result.cut = result.cut || shown.cut;
                    // An empty text leaves the description unset instead of storing a blank one.
                    if (!shown.text.isEmpty())
                        made.description = shown.text;
                }
                question.options.append(made);
            }
        }
        const Cut shownQuestion = cut(*text, questionBytes);
        question.question = shownQuestion.text;
        result.cut = result.cut || shownQuestion.cut;
        if (const auto header = firstLine(element[u"header"])) {
            const Cut shownHeader = scalars(*header, headerScalars);
            result.cut = result.cut || shownHeader.cut;
            if (!shownHeader.text.isEmpty())
                question.header = shownHeader.text;
        }
        // A missing or non-boolean member counts as false.
        question.multiSelect = element[u"multiSelect"].value_or(JSONValue()).boolValue().value_or(false);
        result.questions.append(question);
    }
    if (result.questions.isEmpty())
        return std::nullopt;
    return result;
}

const QList<QByteArray>& TranscriptNormalizer::kept()
{
    // Built on the first call, which C++ makes safe for concurrent callers; the returned reference
    // stays valid until the program exits.
    static const QList<QByteArray> markers {
        QByteArrayLiteral("\"type\":\"user\""),
        QByteArrayLiteral("\"type\":\"assistant\""),
        QByteArrayLiteral("\"type\":\"system\""),
    };
    return markers;
}

} // namespace pomarel
