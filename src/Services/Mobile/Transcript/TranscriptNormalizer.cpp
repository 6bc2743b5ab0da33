#include "Services/Mobile/Transcript/TranscriptNormalizer.h"

#include "Platform/Text.h"

#include <QTextBoundaryFinder>

namespace pomarel {

namespace {

constexpr int maxQuestions = 4;
constexpr int maxOptions = 8;
constexpr qsizetype labelBytes = 80;
constexpr qsizetype descriptionBytes = 240;
constexpr qsizetype questionBytes = 400;
constexpr qsizetype headerScalars = 24;

bool isInvisibleFormat(char32_t c)
{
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
        if (end > start && !visit(QStringView(text).mid(start, end - start)))
            return;
        start = end;
    }
}

bool isNewlineCharacter(QStringView character)
{
    const char32_t first = character.isEmpty() ? 0 : character.toUcs4().value(0);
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
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

} // namespace

qsizetype TranscriptNormalizer::scalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

qsizetype TranscriptNormalizer::utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else
            bytes += 3; // an unpaired surrogate is written as U+FFFD
    }
    return bytes;
}

QString TranscriptNormalizer::printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1B && i + 1 < n && text[i + 1] == u'[') {
            // ESC [ parameters intermediates final
            qsizetype j = i + 2;
            const auto isParameter = [](char16_t p) { return (p >= u'0' && p <= u'9') || p == u';' || p == u'?'; };
            while (j < n && isParameter(text[j].unicode()))
                ++j;
            while (j < n && text[j].unicode() >= 0x20 && text[j].unicode() <= 0x2F)
                ++j;
            if (j < n && text[j].unicode() >= 0x40 && text[j].unicode() <= 0x7E) {
                i = j;
                continue;
            }
        }
        if ((c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7F && c <= 0x9F))
            continue;
        out.append(QChar(c));
    }
    return out;
}

TranscriptNormalizer::Cut TranscriptNormalizer::cut(const QString& text, qsizetype bytes, qsizetype lines)
{
    Cut result {text, false};
    if (lines != noLineLimit) {
        const QStringList pieces = text.split(u'\n');
        if (pieces.size() > lines) {
            result.text = pieces.mid(0, std::max<qsizetype>(lines, 0)).join(u'\n');
            result.cut = true;
        }
    }
    if (utf8Length(result.text) > bytes) {
        qsizetype taken = 0;
        qsizetype end = 0;
        forEachCharacter(result.text, [&](QStringView character) {
            const qsizetype size = utf8Length(character);
            if (taken + size > bytes)
                return false;
            taken += size;
            end += character.size();
            return true;
        });
        result.text.truncate(end);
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
    for (const char32_t c : clean.toUcs4()) {
        if (!isInvisibleFormat(c))
            visible.append(QString::fromUcs4(&c, 1));
    }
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
    return Text::trimmedBlanks(lines.first());
}

TranscriptNormalizer::Cut TranscriptNormalizer::scalars(const QString& text, qsizetype upTo)
{
    if (scalarCount(text) <= upTo)
        return {text, false};
    qsizetype taken = 0;
    qsizetype end = 0;
    forEachCharacter(text, [&](QStringView character) {
        const qsizetype size = scalarCount(character);
        if (taken + size > upTo)
            return false;
        taken += size;
        end += character.size();
        return true;
    });
    return {text.left(end), true};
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
        if (!text) {
            result.cut = true;
            continue;
        }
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
                if (first.isEmpty()) {
                    made.label = QStringLiteral("…");
                    result.cut = true;
                } else {
                    const Cut shown = cut(first, labelBytes);
                    made.label = shown.text;
                    result.cut = result.cut || shown.cut;
                }
                if (const auto description = plain(option[u"description"])) {
                    const Cut shown = cut(*description, descriptionBytes);
                    result.cut = result.cut || shown.cut;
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
        question.multiSelect = element[u"multiSelect"].value_or(JSONValue()).boolValue().value_or(false);
        result.questions.append(question);
    }
    if (result.questions.isEmpty())
        return std::nullopt;
    return result;
}

const QList<QByteArray>& TranscriptNormalizer::kept()
{
    static const QList<QByteArray> markers {
        QByteArrayLiteral("\"type\":\"user\""),
        QByteArrayLiteral("\"type\":\"assistant\""),
        QByteArrayLiteral("\"type\":\"system\""),
    };
    return markers;
}

} // namespace pomarel
