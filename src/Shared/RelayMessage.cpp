/*
 * Converts relay messages to and from flat JSON objects and holds the field lists of some of the
 * bodies. A kind's position ties everything together: it indexes the type names, the body variant
 * and a table of readers. encoded() lets the body write its keys and then adds the type; decode()
 * finds the type first, picks the reader at that index and checks the reader's flag once the body
 * is read.
 */
#include "Shared/RelayMessage.h"

#include <array>
#include <utility>

namespace pomarel {

namespace {

using namespace Qt::StringLiterals;

// In the order of RelayMessage::Kind.
constexpr std::array<QStringView, RelayMessage::kindCount> typeNames = {
    u"snapshot",
    u"event",
    u"replyResult",
    u"getSnapshot",
    u"reply",
    u"stop",
    u"answer",
    u"answerResult",
    u"subscribe",
    u"unsubscribe",
    u"getHistory",
    u"getSkills",
    u"prompt",
    u"history",
    u"delta",
    u"promptResult",
    u"skills",
    u"screen",
    u"getUsageHistory",
    u"usageHistory",
};
// Kind, typeNames and Body are matched by position alone, so a new kind goes at the same place in
// all three and kindCount grows with them. This checks only the number of bodies; two swapped
// entries would still compile.
static_assert(std::variant_size_v<RelayMessage::Body> == RelayMessage::kindCount);

template <std::size_t Index> RelayMessage::Body readBody(RecordReader& in)
{
    return RelayMessage::Body(std::in_place_index<Index>, std::variant_alternative_t<Index, RelayMessage::Body>::read(in));
}

// Expands to one function pointer per index, so entry 5 calls Stop::read and wraps the result as
// alternative 5.
template <std::size_t... Index>
constexpr auto bodyReaders(std::index_sequence<Index...>)
{
    return std::array<RelayMessage::Body (*)(RecordReader&), sizeof...(Index)> {&readBody<Index>...};
}

} // namespace

void RelayMessage::Reply::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"id", targetId);
    out.set(u"action", action);
    out.setOptional(u"text", text);
    out.set(u"ts", ts);
}

RelayMessage::Reply RelayMessage::Reply::read(RecordReader& in)
{
    // Members are read without a test in between: a failed one leaves a default value and marks
    // `in`.
    Reply reply;
    reply.requestId = in.string(u"requestId");
    reply.targetId = in.string(u"id");
    reply.action = in.string(u"action");
    reply.text = in.optionalString(u"text");
    reply.ts = in.number(u"ts");
    return reply;
}

void RelayMessage::ReplyResult::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"ok", ok);
    out.setOptional(u"error", error);
}

RelayMessage::ReplyResult RelayMessage::ReplyResult::read(RecordReader& in)
{
    ReplyResult result;
    result.requestId = in.string(u"requestId");
    result.ok = in.flag(u"ok");
    result.error = in.optionalString(u"error");
    return result;
}

void RelayMessage::Stop::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"id", targetId);
    out.set(u"ts", ts);
}

RelayMessage::Stop RelayMessage::Stop::read(RecordReader& in)
{
    Stop stop;
    stop.requestId = in.string(u"requestId");
    stop.targetId = in.string(u"id");
    stop.ts = in.number(u"ts");
    return stop;
}

void RelayMessage::GetSnapshot::write(RecordWriter& out) const { out.set(u"ts", ts); }

RelayMessage::GetSnapshot RelayMessage::GetSnapshot::read(RecordReader& in) { return {in.number(u"ts")}; }

void RelayMessage::Unsubscribe::write(RecordWriter& out) const { out.set(u"ts", ts); }

RelayMessage::Unsubscribe RelayMessage::Unsubscribe::read(RecordReader& in) { return {in.number(u"ts")}; }

QString RelayMessage::typeName(Kind kind) { return typeNames[std::size_t(kind)].toString(); }

std::optional<RelayMessage::Kind> RelayMessage::kindOfType(QStringView type)
{
    for (std::size_t index = 0; index < typeNames.size(); ++index) {
        if (typeNames[index] == type)
            return Kind(index);
    }
    return std::nullopt;
}

std::optional<QByteArray> RelayMessage::encoded() const
{
    RecordWriter out;
    std::visit([&out](const auto& body) { body.write(out); }, m_body);
    if (!out.ok())
        return std::nullopt;
    JSONValue::Object object = out.take();
    // Set after the body has written, so the kind's name replaces a member that happened to be
    // called "type".
    object.insert_or_assign(u"type"_s, typeName(kind()));
    return JSONValue(std::move(object)).encoded();
}

std::optional<RelayMessage> RelayMessage::decode(QByteArrayView bytes, DecodeError* error)
{
    static constexpr auto readers = bodyReaders(std::make_index_sequence<kindCount>());
    const auto failed = [error](DecodeError why) -> std::optional<RelayMessage> {
        // The caller's variable is written on failure only and keeps its old value on success.
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<JSONValue> document = JSONValue::parse(bytes);
    if (!document)
        return failed(DecodeError::unreadable);
    const std::optional<QString> type = document->stringMember(u"type");
    if (!type)
        return failed(DecodeError::unreadable);
    const std::optional<Kind> kind = kindOfType(*type);
    if (!kind)
        return failed(DecodeError::malformed);
    RecordReader in(*document);
    RelayMessage message(readers[std::size_t(*kind)](in));
    // The reader gives back a body even when members were missing or mistyped, filled with
    // defaults, so the flag must be tested before the message is handed out.
    if (!in.ok())
        return failed(DecodeError::unreadable);
    return message;
}

} // namespace pomarel
