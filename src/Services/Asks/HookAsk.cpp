/*
 * Turns an agent's permission request into an ask the phone can show, and the phone's choice back
 * into the JSON reply for the agent. make() builds the ask by way of assembled(), which keeps the
 * request and the original question texts beside the cleaned ones; decision() needs both later,
 * because the agent must get its own words back. decision() does not test text rules or
 * truncation, so AnswerRules::validate() has to accept a choice first. shortened() makes a shown
 * ask smaller one step at a time.
 */
#include "Services/Asks/HookAsk.h"

#include "Services/Asks/AnswerRules.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Shared/TextMeasure.h"

#include <QCoreApplication>
#include <QSet>
#include <QTextBoundaryFinder>
#include <cmath>

namespace pomarel {

namespace {

using Choice = RelayMessage::AnswerChoice;
using Kind = RelayMessage::PendingAsk::Kind;
// Three bytes in UTF-8, which is the room assembled() leaves when it cuts a plan.
const QString ellipsis = QStringLiteral("…");

// Printable, trimmed, its lines joined by single spaces.
QString oneLine(const QString& text)
{
    return HookAsk::visible(text, false).value_or(QString());
}

// Wraps the decision two levels deep: hookSpecificOutput holds hookEventName and decision. Gives
// nothing if the JSON cannot be encoded.
std::optional<QByteArray> reply(JSONValue::Object decision)
{
    JSONValue::Object output;
    output.insert_or_assign(QStringLiteral("hookEventName"), JSONValue(QStringLiteral("PermissionRequest")));
    output.insert_or_assign(QStringLiteral("decision"), JSONValue(std::move(decision)));
    JSONValue::Object whole;
    whole.insert_or_assign(QStringLiteral("hookSpecificOutput"), JSONValue(std::move(output)));
    return JSONValue(std::move(whole)).encoded();
}

// `text` cut to half its UTF-8 length, whole characters, then "…".
QString halved(const QString& text)
{
    return TextMeasure::halved(text) + ellipsis;
}

} // namespace

QString HookAsk::clamp(const QString& text, qsizetype limit)
{
    return TextMeasure::clamped(text, limit, TextMeasure::Unit::scalars);
}

// With `lines` false, empty lines vanish and the others are joined, so "a\n\nb" becomes "a b".
// Text with nothing left after cleaning gives no value rather than an empty string, so callers
// need only one test.
std::optional<QString> HookAsk::visible(const QString& text, bool lines)
{
    QString shown = TranscriptNormalizer::printable(text).trimmed();
    if (!lines)
        shown = shown.split(u'\n', Qt::SkipEmptyParts).join(u' ');
    if (shown.isEmpty())
        return std::nullopt;
    return shown;
}

std::optional<QString> HookAsk::summary(const JSONValue& input, const QString& tool)
{
    const JSONValue::Object* object = input.objectValue();
    if (!object || object->empty())
        return std::nullopt;
    // MCP servers name their own arguments, so no fixed member can be picked out; the whole input
    // is shown as JSON.
    if (tool.startsWith(u"mcp__")) {
        const auto bytes = input.encoded();
        if (!bytes)
            return std::nullopt;
        const QString text = TranscriptNormalizer::printable(QString::fromUtf8(*bytes)).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }
    // The order is the priority: a command is shown even when a description came with it. A member
    // that is blank after cleaning is passed over for the next one.
    for (const auto member : {u"command", u"file_path", u"notebook_path", u"url", u"description"}) {
        if (const auto value = input.stringMember(member)) {
            const QString text = TranscriptNormalizer::printable(*value).trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

// Describes what "allow always" would grant, all or nothing. decision() sends the suggestions back
// whole, so one element that cannot be put into words drops the entire text; otherwise the user
// would agree to more than was shown. An allow rule "npm test" followed by the directory "/tmp"
// reads "npm test, /tmp".
std::optional<QString> HookAsk::always(const std::optional<JSONValue>& suggestions)
{
    const JSONValue::Array* elements = suggestions ? suggestions->arrayValue() : nullptr;
    if (!elements || elements->empty())
        return std::nullopt;
    QStringList pieces;
    for (const JSONValue& element : *elements) {
        const JSONValue::Object* object = element.objectValue();
        const auto type = element.stringMember(u"type");
        if (!object || object->empty() || !type)
            return std::nullopt;
        if (*type == u"addRules") {
            const auto rules = element[u"rules"];
            const JSONValue::Array* list = rules ? rules->arrayValue() : nullptr;
            // A missing behavior compares unequal too, so only rules that plainly say allow are
            // described.
            if (element.stringMember(u"behavior") != QStringLiteral("allow") || !list || list->empty())
                return std::nullopt;
            for (const JSONValue& rule : *list) {
                const JSONValue::Object* ruleObject = rule.objectValue();
                if (!ruleObject || ruleObject->empty())
                    return std::nullopt;
                auto text = rule.stringMember(u"ruleContent");
                // The tool name stands in only when ruleContent is absent; a ruleContent that is
                // present but blank makes the whole text fail below.
                if (!text)
                    text = rule.stringMember(u"toolName");
                if (!text || oneLine(*text).isEmpty())
                    return std::nullopt;
                pieces.append(oneLine(*text));
            }
        } else if (*type == u"addDirectories") {
            const auto directories = element[u"directories"];
            const JSONValue::Array* list = directories ? directories->arrayValue() : nullptr;
            if (!list || list->empty())
                return std::nullopt;
            for (const JSONValue& directory : *list) {
                const auto text = directory.stringValue();
                if (!text || oneLine(*text).isEmpty())
                    return std::nullopt;
                pieces.append(oneLine(*text));
            }
        } else if (*type == u"setMode") {
            // acceptEdits is the only mode with a wording here; a wider mode therefore never gets
            // an "allow always" offer.
            if (element.stringMember(u"mode") != QStringLiteral("acceptEdits"))
                return std::nullopt;
            pieces.append(QCoreApplication::translate("HookAsk", "every edit in this session"));
        } else {
            return std::nullopt;
        }
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QStringLiteral(", "));
}

// Reads the questions into two parallel lists: the cleaned ones for the phone and the originals
// for the reply. One unusable question rejects the whole set, since the agent expects an answer to
// each.
std::optional<HookAsk::Questions> HookAsk::questions(const JSONValue& toolInput)
{
    const auto list = toolInput[u"questions"];
    const JSONValue::Array* elements = list ? list->arrayValue() : nullptr;
    if (!toolInput.isObject() || !elements || elements->empty() || qsizetype(elements->size()) > maxQuestions)
        return std::nullopt;
    Questions result;
    QSet<QString> texts;
    for (const JSONValue& element : *elements) {
        const auto text = element.stringMember(u"question");
        const auto options = element[u"options"];
        const JSONValue::Array* optionList = options ? options->arrayValue() : nullptr;
        if (!text || !optionList)
            return std::nullopt;
        QStringList labels;
        for (const JSONValue& option : *optionList) {
            const JSONValue::Object* object = option.objectValue();
            const auto label = option.stringMember(u"label");
            if (!object || object->empty() || !label)
                return std::nullopt;
            labels.append(*label);
        }
        // Each question is cleaned on its own, so the result can be compared with exactly the
        // element it came from.
        const auto cleaned = TranscriptNormalizer::questions(
            JSONValue(JSONValue::Object {{QStringLiteral("questions"), JSONValue(JSONValue::Array {element})}}));
        // answerTexts() finds an original label by its position, so cleaning must not have dropped
        // an option: three labels in, three options out.
        if (!cleaned || cleaned->questions.size() != 1 || cleaned->questions.first().options.size() != labels.size())
            return std::nullopt;
        QSet<QString> shownLabels;
        for (const auto& option : cleaned->questions.first().options)
            shownLabels.insert(option.label);
        // Labels that differ in the original may look the same once cleaned. The phone answers by
        // label, so such a pair could not be told apart.
        if (shownLabels.size() != labels.size())
            return std::nullopt;
        // The question text becomes the key of the answer object, where a second equal text would
        // overwrite the first answer.
        if (texts.contains(*text))
            return std::nullopt;
        texts.insert(*text);
        result.questions.append(cleaned->questions.first());
        result.originals.append({*text, labels});
        result.cut = result.cut || cleaned->cut;
    }
    return result;
}

// The hidesText() test comes last, on the finished ask, so it covers questions, plans and
// permissions alike.
std::optional<HookAsk> HookAsk::make(const HookRequest& request, const QString& askId, const QDateTime& since)
{
    std::optional<HookAsk> made = assembled(request, askId, since);
    if (made && made->ask.hidesText())
        return std::nullopt;
    return made;
}

// Picks the kind of ask from the tool name. A malformed AskUserQuestion or ExitPlanMode gives no
// ask at all; it does not fall through to a plain permission, whose choices would not suit it.
std::optional<HookAsk> HookAsk::assembled(const HookRequest& request, const QString& askId, const QDateTime& since)
{
    HookAsk made;
    made.request = request;
    made.ask.askId = askId;
    // Whole seconds, rounded down: 5,999 ms becomes 5.
    made.ask.since = std::floor(double(since.toMSecsSinceEpoch()) / 1000.0);
    if (request.toolName == u"AskUserQuestion") {
        auto found = questions(request.toolInput);
        if (!found)
            return std::nullopt;
        made.ask.kind = Kind::question;
        made.ask.questions = found->questions;
        if (found->cut)
            made.ask.truncated = true;
        made.originals = found->originals;
        return made;
    }
    if (request.toolName == u"ExitPlanMode") {
        const auto plan = request.toolInput.stringMember(u"plan");
        if (!plan)
            return std::nullopt;
        QString text = TranscriptNormalizer::printable(*plan).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        // Approving writes only the mode the user picks, which may be
        // narrower than the bypass mode the agent runs in now: say so.
        if (request.permissionMode == u"bypassPermissions") {
            text = QCoreApplication::translate("HookAsk",
                       "This agent now runs with permission checks bypassed; approving switches it to the mode "
                       "you choose.")
                + QStringLiteral("\n\n") + text;
        }
        // The bypass notice is already in front of the text here, so it counts towards the limit
        // and a cut takes the end of the plan instead. Cutting at planBytes - 3 leaves room for
        // the ellipsis.
        if (TranscriptNormalizer::utf8Length(text) > planBytes) {
            text = TranscriptNormalizer::cut(text, planBytes - 3).text + ellipsis;
            made.ask.truncated = true;
        }
        made.ask.kind = Kind::plan;
        made.ask.plan = text;
        return made;
    }
    const auto tool = visible(request.toolName, false);
    if (!tool)
        return std::nullopt;
    made.ask.kind = Kind::permission;
    made.ask.tool = clamp(*tool, toolScalars);
    // Any difference after clamping means the user does not see the whole text. The flag set from
    // this makes AnswerRules refuse allow and allowAlways.
    bool cut = *made.ask.tool != *tool;
    if (const auto text = summary(request.toolInput, request.toolName)) {
        made.ask.summary = clamp(*text, summaryScalars);
        cut = cut || *made.ask.summary != *text;
    }
    if (cut) {
        made.ask.truncated = true;
    } else if (const auto text = always(request.suggestions);
               text && TranscriptNormalizer::scalarCount(*text) <= alwaysScalars) {
        // Offered only when tool and summary are shown in full. A text over alwaysScalars is left
        // out, not clamped, and the ask is not marked truncated, so a single allow remains
        // possible.
        made.ask.always = text;
    }
    return made;
}

// Maps shown labels back to the agent's own. If "Blue" is option 1 (from 0) and the user also
// typed "Green", the value is the original label 1, then ", Green", under the original question
// text.
std::optional<JSONValue> HookAsk::answerTexts(const QList<RelayMessage::QuestionAnswer>& answers) const
{
    const auto& shown = ask.questions;
    // One index addresses the answers, the shown questions and the originals, so all three must be
    // equally long.
    if (!shown || shown->isEmpty() || answers.size() != shown->size() || originals.size() != shown->size())
        return std::nullopt;
    JSONValue::Object texts;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        QStringList collected;
        for (const QString& label : answers[i].selected) {
            const auto& options = (*shown)[i].options;
            const auto found = std::find_if(
                options.begin(), options.end(), [&](const auto& option) { return option.label == label; });
            if (found == options.end())
                return std::nullopt;
            const qsizetype position = found - options.begin();
            if (position >= originals[i].labels.size())
                return std::nullopt;
            collected.append(originals[i].labels[position]);
        }
        if (answers[i].other)
            collected.append(*answers[i].other);
        if (collected.isEmpty())
            return std::nullopt;
        texts[originals[i].question] = JSONValue(collected.join(QStringLiteral(", ")));
    }
    return JSONValue(std::move(texts));
}

// Builds the reply from the request as it arrived, not from the cleaned ask. A choice that does
// not belong to the ask's kind gives nothing.
std::optional<QByteArray> HookAsk::decision(const Choice& choice) const
{
    JSONValue::Object members;
    const auto set = [&members](const char* key, JSONValue value) {
        members.insert_or_assign(QString::fromLatin1(key), std::move(value));
    };
    switch (ask.kind) {
    case Kind::permission:
        if (choice.kind == Choice::Kind::deny) {
            set("behavior", JSONValue(QStringLiteral("deny")));
            // The user's words go to the agent without the interrupt flag; a bare denial gets a
            // fixed message and sets it.
            if (choice.message) {
                set("message", JSONValue(*choice.message));
            } else {
                set("message", JSONValue(QStringLiteral("Denied from the phone.")));
                set("interrupt", JSONValue(true));
            }
        } else if (choice.kind == Choice::Kind::allow) {
            set("behavior", JSONValue(QStringLiteral("allow")));
        } else if (choice.kind == Choice::Kind::allowAlways && request.suggestions && ask.always) {
            set("behavior", JSONValue(QStringLiteral("allow")));
            set("updatedPermissions", *request.suggestions);
        } else {
            return std::nullopt;
        }
        break;
    case Kind::question: {
        if (choice.kind != Choice::Kind::answers || !request.toolInput.isObject())
            return std::nullopt;
        const auto texts = answerTexts(choice.answers);
        if (!texts)
            return std::nullopt;
        // Starting from a copy keeps the tool's other members; an "answers" member already present
        // is replaced.
        JSONValue::Object input = *request.toolInput.objectValue();
        input.insert_or_assign(QStringLiteral("answers"), *texts);
        set("behavior", JSONValue(QStringLiteral("allow")));
        set("updatedInput", JSONValue(std::move(input)));
        break;
    }
    case Kind::plan:
        // Feedback travels as the message of a denial. An approval returns the tool input
        // untouched, because ask.plan may be cut or carry the bypass notice.
        if (choice.kind == Choice::Kind::keepPlanning) {
            set("behavior", JSONValue(QStringLiteral("deny")));
            set("message", JSONValue(choice.text));
        } else if (choice.kind == Choice::Kind::approvePlan && AnswerRules::planModes().contains(choice.text)) {
            // The mode written is the one the user chose, never a wider one.
            JSONValue::Object setMode;
            setMode.insert_or_assign(QStringLiteral("type"), JSONValue(QStringLiteral("setMode")));
            setMode.insert_or_assign(QStringLiteral("mode"), JSONValue(choice.text));
            setMode.insert_or_assign(QStringLiteral("destination"), JSONValue(QStringLiteral("session")));
            set("behavior", JSONValue(QStringLiteral("allow")));
            set("updatedInput", request.toolInput);
            set("updatedPermissions", JSONValue(JSONValue::Array {JSONValue(std::move(setMode))}));
        } else {
            return std::nullopt;
        }
        break;
    }
    return reply(std::move(members));
}

// Takes one step per call, on a copy: halve a long plan, else drop all option descriptions, else
// halve a long summary. Nothing is returned once no step applies, so repeated calls come to an
// end.
std::optional<RelayMessage::PendingAsk> HookAsk::shortened(const RelayMessage::PendingAsk& ask)
{
    RelayMessage::PendingAsk smaller = ask;
    const auto hasDescription = [&] {
        if (!ask.questions)
            return false;
        for (const auto& question : *ask.questions) {
            for (const auto& option : question.options) {
                if (option.description)
                    return true;
            }
        }
        return false;
    };
    // A plan of 1,000 bytes shrinks to at most 503, 254 and then 130, where this step stops.
    if (ask.plan && TranscriptNormalizer::utf8Length(*ask.plan) > 200) {
        smaller.plan = halved(*ask.plan);
    } else if (hasDescription()) {
        // Only descriptions go. The labels stay as they are, since answerTexts() matches the
        // phone's answer against them.
        for (auto& question : *smaller.questions) {
            for (auto& option : question.options)
                option.description.reset();
        }
    } else if (ask.summary && TranscriptNormalizer::scalarCount(*ask.summary) > 40) {
        // 100 scalars are limited to 50, then 25, which is under the threshold.
        smaller.summary = clamp(*ask.summary, TranscriptNormalizer::scalarCount(*ask.summary) / 2);
    } else {
        return std::nullopt;
    }
    // A truncated ask may not be allowed for good, so the offer goes together with the flag being
    // set.
    smaller.always.reset();
    smaller.truncated = true;
    return smaller;
}

} // namespace pomarel
