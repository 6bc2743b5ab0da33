/*
 * Reads texts and tool inputs into bounded forms for display and keeps no state between calls.
 * summary(), diff() and questions() pick members out of a tool's JSON input and shorten them
 * through helpers such as cut(), which measures UTF-8 bytes; diff() and questions() also report
 * what was left out through a flag. pieces() and inParts() split a long text instead of shortening
 * it, measured in escaped JSON bytes. Splitting walks grapheme clusters with forEachCharacter(),
 * so a visible character is not torn apart. tag(), backgroundTask() and time() parse fixed text
 * forms and answer with nothing or 0 when the form does not match.
 */
#include "Services/Transcript/TranscriptNormalizer.h"

#include "Platform/Text.h"
#include "Shared/TextMeasure.h"

#include <QDate>
#include <QTextBoundaryFinder>


namespace pomarel {

namespace {

constexpr int maxQuestions = 4;
constexpr int maxOptions = 8;
constexpr qsizetype labelBytes = 80;
constexpr qsizetype descriptionBytes = 240;
constexpr qsizetype questionBytes = 400;
constexpr qsizetype headerScalars = 24;
constexpr qsizetype summaryBytes = 200;
constexpr qsizetype diffTextBytes = 4000;
constexpr qsizetype diffPathEscapedBytes = 400;
constexpr qsizetype minTaskId = 4;
constexpr qsizetype maxTaskId = 64;

// The extended grapheme clusters of `text`, in order.
template <typename Visit> void forEachCharacter(const QString& text, Visit visit)
{
    if (text.isEmpty())
        return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary() gives the end of the next cluster and -1 past the last one; visit returns
    // false to stop early.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start && !visit(QStringView(text).mid(start, end - start)))
            return;
        start = end;
    }
}

// Judges a cluster by its first scalar. That is enough because CR LF forms a single cluster and
// the other newline characters each stand alone.
bool isNewlineCharacter(QStringView character)
{
    const char32_t first = character.isEmpty() ? 0 : character.toUcs4().value(0);
    return (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 || first == 0x2029;
}


// The input's member `key` when it is a non-empty string.
std::optional<QString> nonEmptyString(const JSONValue& input, QStringView key)
{
    const auto member = input[key];
    auto text = member ? member->stringValue() : std::nullopt;
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// The first non-empty string member of the input, keys in ascending order.
std::optional<QString> anyString(const JSONValue& input)
{
    if (const JSONValue::Object* object = input.objectValue()) {
        for (const auto& [key, value] : *object) {
            if (auto text = value.stringValue(); text && !text->isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

QString relative(const QString& path, const std::optional<QString>& cwd)
{
    if (!cwd || cwd->isEmpty())
        return path;
    // The character after cwd has to be a slash: with cwd "/home/a", "/home/a/x" becomes "x" while
    // "/home/ab/x" stays whole, as does "/home/a" itself.
    if (path.size() > cwd->size() && path.startsWith(*cwd) && path.at(cwd->size()) == u'/')
        return path.mid(cwd->size() + 1);
    return path;
}

bool isTaskIdCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
        || c == u'-';
}

// The id after the first `label` that is followed by at least minTaskId id
// characters (at most maxTaskId of them are taken).
std::optional<QString> taskIdAfter(const QString& text, QStringView label)
{
    // The search goes on when an id is too short: in "with ID: ab, with ID: abcd1" the first label
    // gives 2 characters, below 4, and the second gives "abcd1".
    for (qsizetype at = text.indexOf(label); at >= 0; at = text.indexOf(label, at + 1)) {
        const qsizetype start = at + label.size();
        qsizetype end = start;
        while (end < text.size() && end - start < maxTaskId && isTaskIdCharacter(text.at(end)))
            ++end;
        if (end - start >= minTaskId)
            return text.mid(start, end - start);
    }
    return std::nullopt;
}

// Reads `count` decimal digits at `at`; -1 when they are not all digits.
int digits(QStringView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(at + i);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

// Collects characters until a newline and keeps the run if it holds something, so "a\r\n\r\nb"
// gives "a" and "b". A line of blanks alone is not empty and is kept.
QStringList TranscriptNormalizer::nonEmptyLines(const QString& text)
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

// Picks the raw text by tool name, takes its first non-empty line, then makes that printable and
// cuts it. Names are compared exactly, so an unlisted tool is summed up by its first non-empty
// string in key order.
QString TranscriptNormalizer::summary(const QString& tool, const JSONValue& input, const std::optional<QString>& cwd)
{
    static const QStringList fileTools {QStringLiteral("Read"), QStringLiteral("Edit"), QStringLiteral("Write"),
        QStringLiteral("MultiEdit"), QStringLiteral("NotebookEdit")};
    std::optional<QString> raw;
    if (tool == u"Bash") {
        raw = nonEmptyString(input, u"command");
    } else if (fileTools.contains(tool)) {
        raw = nonEmptyString(input, u"file_path");
        if (!raw)
            raw = nonEmptyString(input, u"notebook_path");
        if (raw)
            raw = relative(*raw, cwd);
    } else if (tool == u"Grep" || tool == u"Glob") {
        raw = nonEmptyString(input, u"pattern");
    } else if (tool == u"Task" || tool == u"Agent") {
        raw = nonEmptyString(input, u"description");
    } else if (tool == u"WebFetch") {
        raw = nonEmptyString(input, u"url");
    } else if (tool == u"WebSearch") {
        raw = nonEmptyString(input, u"query");
    } else if (tool == u"Skill") {
        raw = nonEmptyString(input, u"skill");
    } else if (tool == u"AskUserQuestion") {
        const auto list = input[u"questions"];
        if (const JSONValue::Array* elements = list ? list->arrayValue() : nullptr) {
            for (const JSONValue& element : *elements) {
                if (!element.isObject())
                    continue;
                raw = plain(element[u"question"]);
                if (raw)
                    break;
            }
        }
        if (!raw)
            raw = anyString(input);
    } else {
        raw = anyString(input);
    }
    if (!raw)
        return QString();
    const QStringList lines = nonEmptyLines(*raw);
    if (lines.isEmpty())
        return QString();
    return cut(printable(lines.first()), summaryBytes).text;
}

// Reads the path first, so a call without a string file_path yields nothing whatever the tool. An
// absent or non-string text is read as empty and the diff is made all the same.
std::optional<TranscriptNormalizer::DiffCut> TranscriptNormalizer::diff(
    const QString& tool, const JSONValue& input, const std::optional<QString>& cwd)
{
    const auto pathMember = input[u"file_path"];
    const auto path = pathMember ? pathMember->stringValue() : std::nullopt;
    if (!path)
        return std::nullopt;
    const auto stringOf = [](const JSONValue& object, QStringView key) {
        const auto member = object[key];
        return member ? member->stringValue().value_or(QString()) : QString();
    };
    QString oldText;
    QString newText;
    bool cutAny = false;
    if (tool == u"Edit") {
        oldText = stringOf(input, u"old_string");
        newText = stringOf(input, u"new_string");
    } else if (tool == u"Write") {
        newText = stringOf(input, u"content");
    } else if (tool == u"MultiEdit") {
        const auto list = input[u"edits"];
        // These pointers lead into list, which must stay alive and unchanged while they are used.
        QList<const JSONValue*> edits;
        if (const JSONValue::Array* elements = list ? list->arrayValue() : nullptr) {
            for (const JSONValue& element : *elements) {
                if (element.isObject())
                    edits.append(&element);
            }
        }
        if (!edits.isEmpty()) {
            oldText = stringOf(*edits.first(), u"old_string");
            newText = stringOf(*edits.first(), u"new_string");
        }
        // Two or more edits mark the result as cut even if the first edit's texts fit, since the
        // others are not shown.
        cutAny = edits.size() > 1;
    } else {
        return std::nullopt;
    }
    const Cut oldCut = cut(oldText, diffTextBytes);
    const Cut newCut = cut(newText, diffTextBytes);
    DiffCut result;
    // The path is shortened from the front, which keeps the file name at its end.
    result.diff.path = endOf(relative(*path, cwd), diffPathEscapedBytes);
    result.diff.oldText = oldCut.text;
    result.diff.newText = newCut.text;
    result.cut = cutAny || oldCut.cut || newCut.cut;
    return result;
}

// The result has to begin with the known sentence, so output that quotes it further in does not
// count as a launch. The id is looked for after its label, and a sentence without a usable id
// gives nothing.
std::optional<QString> TranscriptNormalizer::backgroundTask(const QString& resultText)
{
    if (resultText.startsWith(u"Async agent launched")) {
        if (auto id = taskIdAfter(resultText, u"agentId: "))
            return id;
    }
    if (resultText.startsWith(u"Command running in background"))
        return taskIdAfter(resultText, u"with ID: ");
    return std::nullopt;
}

qsizetype TranscriptNormalizer::escapedSize(QStringView character)
{
    return TextMeasure::escapedBytes(character);
}

// Fills a piece until the next character would pass the limit, then starts another. With limit 4,
// "abcdef" gives "abcd" and "ef"; joining the pieces in order gives back the text.
QList<QString> TranscriptNormalizer::pieces(const QString& text, qsizetype limit)
{
    QList<QString> result;
    QString current;
    qsizetype size = 0;
    forEachCharacter(text, [&](QStringView character) {
        const qsizetype own = escapedSize(character);
        // The second condition lets an oversized character into an empty piece; without it an
        // empty piece would be added before that character.
        if (size + own > limit && !current.isEmpty()) {
            result.append(current);
            current.clear();
            size = 0;
        }
        current += character;
        size += own;
        return true;
    });
    // An empty text still gives one empty piece, so inParts() has an entry to return.
    if (!current.isEmpty() || result.isEmpty())
        result.append(current);
    return result;
}

QList<RelayMessage::Entry> TranscriptNormalizer::inParts(const RelayMessage::Entry& entry, const QString& text)
{
    const QList<QString> split = pieces(text, pieceBytes);
    QList<RelayMessage::Entry> result;
    result.reserve(split.size());
    for (qsizetype i = 0; i < split.size(); ++i) {
        // Each copy keeps the id and seq of entry, so part is what tells the pieces apart; it runs
        // from 0 to parts - 1.
        RelayMessage::Entry piece = entry;
        piece.text = split[i];
        if (split.size() > 1) {
            piece.part = i;
            piece.parts = split.size();
        }
        result.append(std::move(piece));
    }
    return result;
}

QString TranscriptNormalizer::endOf(const QString& text, qsizetype escapedBytes)
{
    return TextMeasure::trailing(text, escapedBytes, TextMeasure::Unit::escapedBytes);
}

// Matches an opening tag without attributes and searches the closing one from behind it, so a
// stray closing tag earlier in the text does not count. An element with nothing in it gives an
// empty string, not nothing, and callers that care test for that.
std::optional<QString> TranscriptNormalizer::tag(QStringView name, const QString& text)
{
    const QString opening = u'<' + name.toString() + u'>';
    const QString closing = QStringLiteral("</") + name.toString() + u'>';
    const qsizetype open = text.indexOf(opening);
    if (open < 0)
        return std::nullopt;
    const qsizetype from = open + opening.size();
    const qsizetype close = text.indexOf(closing, from);
    if (close < 0)
        return std::nullopt;
    return text.mid(from, close - from).trimmed();
}

// Checks the fixed positions, reads fraction and zone, and counts days from 1970-01-01. For
// "1970-01-02T00:00:01.2345Z" that is 1 day and 1 second, 86401, plus 235 milliseconds after
// rounding, so 86401.235.
double TranscriptNormalizer::time(const std::optional<QString>& timestamp)
{
    if (!timestamp)
        return 0;
    const QStringView t(*timestamp);
    // yyyy-MM-ddTHH:mm:ss
    if (t.size() < 20 || t.at(4) != u'-' || t.at(7) != u'-' || t.at(10) != u'T' || t.at(13) != u':'
        || t.at(16) != u':')
        return 0;
    const int year = digits(t, 0, 4);
    const int month = digits(t, 5, 2);
    const int day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2);
    const int minute = digits(t, 14, 2);
    const int second = digits(t, 17, 2);
    const QDate date(year, month, day);
    // QDate has years before 1, so the -1 of an unreadable year is refused on its own. Second 60
    // is refused too, so a leap second gives 0.
    if (year < 0 || !date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return 0;
    qsizetype at = 19;
    qint64 milliseconds = 0;
    if (t.at(at) == u'.') {
        ++at;
        const qsizetype first = at;
        int roundingDigit = 0;
        // The first three digits make the milliseconds, the fourth decides the rounding and later
        // ones are read past: .1234567 gives 123, and .9996 gives 1000, which carries into the
        // next second in the sum below.
        while (at < t.size() && t.at(at) >= u'0' && t.at(at) <= u'9') {
            const int digit = t.at(at).unicode() - u'0';
            if (at - first < 3)
                milliseconds = milliseconds * 10 + digit;
            else if (at - first == 3)
                roundingDigit = digit;
            ++at;
        }
        if (at == first)
            return 0;
        // Short fractions are scaled up: .5 is read as 5 and becomes 500.
        for (qsizetype shown = at - first; shown < 3; ++shown)
            milliseconds *= 10;
        if (roundingDigit >= 5) // halves away from zero
            ++milliseconds;
    }
    qint64 offset = 0;
    const QStringView zone = t.mid(at);
    if (zone == u"Z") {
        offset = 0;
    } else if (zone.size() == 5 && (zone.at(0) == u'+' || zone.at(0) == u'-')) {
        const int zoneHours = digits(zone, 1, 2);
        const int zoneMinutes = digits(zone, 3, 2);
        if (zoneHours < 0 || zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59)
            return 0;
        // A plus sign means local time is ahead of UTC, so the offset is subtracted below: "+0130"
        // gives 5400 seconds to take away.
        offset = (zoneHours * 60 + zoneMinutes) * 60 * (zone.at(0) == u'-' ? -1 : 1);
    } else {
        return 0;
    }
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const qint64 whole = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return double(whole * 1000 + milliseconds) / 1000;
}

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
    if (lines != noLineLimit) {
        // More pieces between line feeds than `lines`: the text up to the
        // line feed that ends the last piece kept.
        qsizetype feed = -1;
        qsizetype feeds = 0;
        // Stops at the feed that ends the last kept line. With "a\nb\nc" and 2 lines the feeds are
        // at 1 and 3, and the text before index 3 is "a\nb"; in "a\nb" one feed is found and
        // nothing is cut.
        while (feeds < lines && (feed = text.indexOf(u'\n', feed + 1)) >= 0)
            ++feeds;
        if (lines <= 0 || feeds == lines) {
            result.text = lines <= 0 ? QString() : text.left(feed);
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
    // Trimming comes last, so a text that is blank once its control characters are gone counts as
    // nothing.
    const QString visible = Text::shown(printable(*string), Text::Lines::Kept).trimmed();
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
    return {TextMeasure::leading(text, upTo, TextMeasure::Unit::scalars), true};
}

// Goes through the elements in order and raises cut when a text is shortened, a question has no
// text to show or a limit is passed. Elements that are not objects are skipped without raising it.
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
        // Checked after the text, so questions without one use up no place, and a fifth that could
        // be shown raises cut.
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
                // An option without a readable label keeps its place with an ellipsis, so the
                // options after it do not move up.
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
                    // cut() keeps whole characters, so one that alone exceeds the limit can leave
                    // nothing; the description then stays unset rather than empty.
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

// Built once, on first use, and returned by reference. entries() drops a line above longLine
// unparsed when it holds none of these texts, so a new type handled there needs its marker here.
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
