/*
 * Translates pending asks, the answers to them and the results of those answers to and from keyed
 * records. Each write has a read that uses the same keys, so a key or a field's optionality has to
 * change on both sides together. Reads generally return a filled object even when the input is bad
 * and leave the failure in the reader, so the caller must check ok() before using the result.
 * Answer choices are the exception: content they can't interpret becomes an unknown choice instead
 * of a failure.
 */
#include "Shared/RelayMessage.h"

#include "Shared/TextMeasure.h"

#include <cmath>

namespace pomarel {

// NaN and the infinities become an absent value, since JSON has no number for them; an absent
// input stays absent.
std::optional<double> RelayMessage::finite(std::optional<double> value)
{
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

double RelayMessage::finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

// These strings are the stored form of the kind, and askKind matches against them, so changing one
// alters both writing and reading.
QString RelayMessage::kindName(PendingAsk::Kind kind)
{
    switch (kind) {
    case PendingAsk::Kind::permission:
        return QStringLiteral("permission");
    case PendingAsk::Kind::question:
        return QStringLiteral("question");
    case PendingAsk::Kind::plan:
        return QStringLiteral("plan");
    }
    return {};
}

// Searches by comparing with kindName, so the spellings exist once. A new kind must also join this
// list, or asks of that kind could be written but would fail to read. The match is exact and
// case-sensitive.
std::optional<RelayMessage::PendingAsk::Kind> RelayMessage::askKind(QStringView name)
{
    for (const auto kind : {PendingAsk::Kind::permission, PendingAsk::Kind::question, PendingAsk::Kind::plan}) {
        if (name == kindName(kind))
            return kind;
    }
    return std::nullopt;
}

void RelayMessage::Entry::Question::Option::write(RecordWriter& out) const
{
    out.set(u"label", label);
    out.setOptional(u"description", description);
}

RelayMessage::Entry::Question::Option RelayMessage::Entry::Question::Option::read(RecordReader& in)
{
    return {in.string(u"label"), in.optionalString(u"description")};
}

void RelayMessage::Entry::Question::write(RecordWriter& out) const
{
    out.setOptional(u"header", header);
    out.set(u"question", question);
    out.set(u"multiSelect", multiSelect);
    out.setRecords(u"options", options);
}

RelayMessage::Entry::Question RelayMessage::Entry::Question::read(RecordReader& in)
{
    Question made;
    made.header = in.optionalString(u"header");
    made.question = in.string(u"question");
    made.multiSelect = in.flag(u"multiSelect");
    made.options = in.records<Option>(u"options");
    return made;
}

void RelayMessage::QuestionAnswer::write(RecordWriter& out) const
{
    out.set(u"selected", selected);
    out.setOptional(u"other", other);
}

RelayMessage::QuestionAnswer RelayMessage::QuestionAnswer::read(RecordReader& in)
{
    return {in.strings(u"selected"), in.optionalString(u"other")};
}

void RelayMessage::PendingAsk::write(RecordWriter& out) const
{
    out.set(u"askId", askId);
    out.set(u"kind", kindName(kind));
    out.set(u"since", since);
    out.setOptional(u"tool", tool);
    out.setOptional(u"summary", summary);
    out.setOptional(u"always", always);
    out.setOptionalRecords(u"questions", questions);
    out.setOptional(u"plan", plan);
    out.setOptional(u"truncated", truncated);
}

RelayMessage::PendingAsk RelayMessage::PendingAsk::read(RecordReader& in)
{
    PendingAsk made;
    made.askId = in.string(u"askId");
    const auto kind = askKind(in.string(u"kind"));
    // An unrecognised kind fails the whole record. With "poll", askKind gives nothing, fail()
    // marks the reader, and the permission set below is only a filler that AskUpdate::fromValue
    // discards when it sees ok() is false.
    if (!kind)
        in.fail();
    made.kind = kind.value_or(Kind::permission);
    made.since = in.number(u"since");
    made.tool = in.optionalString(u"tool");
    made.summary = in.optionalString(u"summary");
    made.always = in.optionalString(u"always");
    made.questions = in.optionalRecords<Entry::Question>(u"questions");
    made.plan = in.optionalString(u"plan");
    made.truncated = in.optionalFlag(u"truncated");
    return made;
}

// Checks the ask's texts down to each question's options and stops at the first hit. Absent
// optional texts count as hiding nothing. A new text field has to be added here as well, or it
// goes unchecked.
bool RelayMessage::PendingAsk::hidesText() const
{
    const auto hides = [](const std::optional<QString>& text) { return text && TextMeasure::hidesItself(*text); };
    if (hides(tool) || hides(summary) || hides(always) || hides(plan))
        return true;
    for (const Entry::Question& question : questions.value_or(QList<Entry::Question> {})) {
        if (hides(question.header) || TextMeasure::hidesItself(question.question))
            return true;
        for (const Entry::Question::Option& option : question.options) {
            if (TextMeasure::hidesItself(option.label) || hides(option.description))
                return true;
        }
    }
    return false;
}

// Encodes the whole ask on each call just to count its bytes. Zero means the encoding failed, not
// that the ask is small.
qsizetype RelayMessage::PendingAsk::encodedSize() const
{
    const auto bytes = encodedRecord(*this);
    return bytes ? bytes->size() : 0;
}

JSONValue RelayMessage::AskUpdate::value() const
{
    // Null is the stored form of "no ask held"; fromValue turns it back into cleared().
    if (!held)
        return JSONValue();
    RecordWriter out;
    return out.objectOf(*held);
}

std::optional<RelayMessage::AskUpdate> RelayMessage::AskUpdate::fromValue(const JSONValue& value)
{
    // Null has to be handled before the reader, because it is a valid update here and not a
    // malformed ask. An empty return therefore means bad input, while a cleared update is a real
    // value.
    if (value.isNull())
        return cleared();
    RecordReader in(value);
    PendingAsk ask = PendingAsk::read(in);
    if (!in.ok())
        return std::nullopt;
    return AskUpdate {std::move(ask)};
}

namespace {

QString choiceKindName(RelayMessage::AnswerChoice::Kind kind)
{
    using Kind = RelayMessage::AnswerChoice::Kind;
    switch (kind) {
    case Kind::allow:
        return QStringLiteral("allow");
    case Kind::allowAlways:
        return QStringLiteral("allowAlways");
    case Kind::deny:
        return QStringLiteral("deny");
    case Kind::answers:
        return QStringLiteral("answers");
    case Kind::approvePlan:
        return QStringLiteral("approvePlan");
    case Kind::keepPlanning:
        return QStringLiteral("keepPlanning");
    // No fixed name exists for unknown; AnswerChoice::write uses the choice's own text instead of
    // calling this.
    case Kind::unknown:
        break;
    }
    return {};
}

} // namespace

void RelayMessage::AnswerChoice::write(RecordWriter& out) const
{
    // The meaning of text depends on the kind: the original kind name for unknown, the mode for
    // approvePlan, the feedback for keepPlanning. An unknown choice is written with its kind
    // alone.
    out.set(u"kind", kind == Kind::unknown ? text : choiceKindName(kind));
    switch (kind) {
    case Kind::deny:
        out.setOptional(u"message", message);
        break;
    case Kind::answers:
        out.setRecords(u"answers", answers);
        break;
    case Kind::approvePlan:
        out.set(u"mode", text);
        break;
    case Kind::keepPlanning:
        out.set(u"feedback", text);
        break;
    case Kind::allow:
    case Kind::allowAlways:
    case Kind::unknown:
        break;
    }
}

RelayMessage::AnswerChoice RelayMessage::AnswerChoice::read(RecordReader& in)
{
    // Only a value that is not an object fails (the reader already knows);
    // a choice whose content makes no sense is `unknown`, carrying its kind.
    const auto member = [&](QStringView key) {
        std::optional<JSONValue> value = in.member(key);
        return value && !value->isNull() ? value : std::nullopt;
    };
    const std::optional<JSONValue> kindValue = member(u"kind");
    // A kind that is missing, null or not a string becomes an empty name, matches no branch and
    // ends as unknown.
    const QString kind = kindValue ? kindValue->stringValue().value_or(QString()) : QString();
    if (kind == u"allow")
        return allow();
    if (kind == u"allowAlways")
        return allowAlways();
    if (kind == u"deny") {
        // The message is optional, but one of the wrong type is not ignored: a message of 5 makes
        // the choice unknown, carrying "deny".
        const auto message = member(u"message");
        if (!message)
            return deny();
        if (const auto text = message->stringValue())
            return deny(*text);
        return unknownKind(kind);
    }
    if (kind == u"answers") {
        const auto list = member(u"answers");
        // The array is reached through a pointer obtained from list, so list must stay alive until
        // the loop ends.
        const JSONValue::Array* array = list ? list->arrayValue() : nullptr;
        if (!array)
            return unknownKind(kind);
        QList<QuestionAnswer> answers;
        for (const JSONValue& element : *array) {
            // Each element gets its own reader, so a bad one doesn't fail the outer record. It
            // does discard the rest: if the second of three answers is malformed, the result is
            // unknown, never a partial list. An empty array is accepted.
            RecordReader one(element);
            answers.append(QuestionAnswer::read(one));
            if (!one.ok())
                return unknownKind(kind);
        }
        return withAnswers(std::move(answers));
    }
    if (kind == u"approvePlan" || kind == u"keepPlanning") {
        const auto text = member(kind == u"approvePlan" ? u"mode" : u"feedback");
        // Unlike a denial's message, this text is required. An empty string still passes, because
        // the test is for presence.
        const auto string = text ? text->stringValue() : std::nullopt;
        if (!string)
            return unknownKind(kind);
        return kind == u"approvePlan" ? approvePlan(*string) : keepPlanning(*string);
    }
    return unknownKind(kind);
}

void RelayMessage::Answer::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"id", targetId);
    out.set(u"askId", askId);
    out.setRecord(u"choice", choice);
    out.set(u"ts", ts);
}

RelayMessage::Answer RelayMessage::Answer::read(RecordReader& in)
{
    Answer made;
    made.requestId = in.string(u"requestId");
    made.targetId = in.string(u"id");
    made.askId = in.string(u"askId");
    // An unfamiliar kind of choice doesn't fail the answer, so its ids remain readable and the
    // caller must handle an unknown choice.
    made.choice = in.record<AnswerChoice>(u"choice");
    made.ts = in.number(u"ts");
    return made;
}

void RelayMessage::AnswerResult::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"ok", ok);
    out.setOptional(u"error", error);
}

RelayMessage::AnswerResult RelayMessage::AnswerResult::read(RecordReader& in)
{
    AnswerResult made;
    made.requestId = in.string(u"requestId");
    // This flag is the outcome being reported and is separate from in.ok(), which tells whether
    // the record itself could be read. The error text is read whatever the flag says.
    made.ok = in.flag(u"ok");
    made.error = in.optionalString(u"error");
    return made;
}

} // namespace pomarel
