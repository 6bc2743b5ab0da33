/*
 * Turns conversation messages into records and back, and cuts the large ones to size before they
 * are sent. Each write() and its read() are linked only by key strings, so a key or its being
 * optional must change in both. No read() returns early on a bad member: the failure is noted on
 * the RecordReader, and a message still comes back. The fitted, make and failure builders prepare
 * messages for sending and work without a reader.
 */
#include "Shared/RelayMessage.h"
#include "Shared/TextMeasure.h"

#include <QCryptographicHash>

namespace pomarel {

void RelayMessage::Prompt::write(RecordWriter& out) const
{
    out.set(u"requestId", requestId);
    out.set(u"id", targetId);
    out.set(u"text", text);
    out.set(u"ts", ts);
}

RelayMessage::Prompt RelayMessage::Prompt::read(RecordReader& in)
{
    Prompt made;
    made.requestId = in.string(u"requestId");
    made.targetId = in.string(u"id");
    made.text = in.string(u"text");
    made.ts = in.number(u"ts");
    return made;
}

void RelayMessage::PromptResult::write(RecordWriter& out) const
{
    // No target id goes out here, so requestId is the one member that ties a result to its Prompt.
    out.set(u"requestId", requestId);
    out.set(u"ok", ok);
    out.setOptional(u"error", error);
    out.setOptional(u"queued", queued);
}

RelayMessage::PromptResult RelayMessage::PromptResult::read(RecordReader& in)
{
    PromptResult made;
    made.requestId = in.string(u"requestId");
    made.ok = in.flag(u"ok");
    made.error = in.optionalString(u"error");
    made.queued = in.optionalFlag(u"queued");
    return made;
}

void RelayMessage::Subscribe::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.setOptional(u"session", session);
    out.setOptional(u"since", since);
    out.set(u"ts", ts);
}

RelayMessage::Subscribe RelayMessage::Subscribe::read(RecordReader& in)
{
    Subscribe made;
    made.targetId = in.string(u"id");
    made.session = in.optionalString(u"session");
    made.since = in.optionalInteger(u"since");
    made.ts = in.number(u"ts");
    return made;
}

void RelayMessage::GetHistory::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.set(u"before", before);
    out.set(u"ts", ts);
}

RelayMessage::GetHistory RelayMessage::GetHistory::read(RecordReader& in)
{
    GetHistory made;
    made.targetId = in.string(u"id");
    made.before = in.string(u"before");
    made.ts = in.number(u"ts");
    return made;
}

// Reads `before` as an unsigned position, or gives nothing. One leading sign may stand before
// ASCII digits: "42" and "+42" give 42 and "-0" gives 0, while "", "+", "-5" and "4 2" give
// nothing.
std::optional<quint64> RelayMessage::GetHistory::cursor() const
{
    QStringView digits(before);
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+'))
        digits = digits.mid(1);
    // Needed because toULongLong is laxer about what may stand around the digits. all_of is true
    // for an empty range, hence the separate empty test.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const quint64 position = digits.toULongLong(&ok);
    // ok is false above 18446744073709551615, so a number that is too long is refused, not
    // wrapped. A minus sign passes only before zero.
    if (!ok || (negative && position != 0))
        return std::nullopt;
    return position;
}

void RelayMessage::GetSkills::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.set(u"ts", ts);
}

RelayMessage::GetSkills RelayMessage::GetSkills::read(RecordReader& in)
{
    GetSkills made;
    made.targetId = in.string(u"id");
    made.ts = in.number(u"ts");
    return made;
}

// Hashes a fixed prefix and the id with SHA-256 and keeps the first 8 bytes, which gives 16 hex
// digits. The same id gives the same token each time; changing the prefix or the length changes
// every token.
QString RelayMessage::conversationToken(const QString& sessionId)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("pomarel-conversation:") + sessionId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

void RelayMessage::History::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.set(u"session", session);
    out.setRecords(u"entries", entries);
    out.setOptional(u"before", before);
    out.setOptional(u"older", older);
    out.setOptional(u"start", start);
    out.setOptional(u"reset", reset);
    out.set(u"done", done);
    out.setOptional(u"error", error);
    out.set(u"ts", ts);
}

RelayMessage::History RelayMessage::History::read(RecordReader& in)
{
    History made;
    made.targetId = in.string(u"id");
    made.session = in.string(u"session");
    made.entries = in.records<Entry>(u"entries");
    made.before = in.optionalString(u"before");
    made.older = in.optionalString(u"older");
    made.start = in.optionalFlag(u"start");
    made.reset = in.optionalFlag(u"reset");
    made.done = in.flag(u"done");
    made.error = in.optionalString(u"error");
    made.ts = in.number(u"ts");
    return made;
}

// Builds a History that carries an error and no entries. It is done at once, as nothing follows
// it. reset goes out as true unless answersPage is set, in which case it stays unset.
RelayMessage::History RelayMessage::History::failure(
    const QString& targetId, const QString& error, bool answersPage, double ts)
{
    History made;
    made.targetId = targetId;
    made.done = true;
    made.error = error;
    if (!answersPage)
        made.reset = true;
    made.ts = finiteOrZero(ts);
    return made;
}

void RelayMessage::Delta::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.set(u"session", session);
    out.setRecords(u"entries", entries);
    out.set(u"ts", ts);
    out.setOptional(u"status", status);
    out.setOptional(u"canPrompt", canPrompt);
    out.setOptional(u"promptBlock", promptBlock);
    out.setOptional(u"canReply", canReply);
    out.setOptional(u"canApprove", canApprove);
    out.setOptional(u"asks", asks);
    out.setOptionalRecords(u"subagents", subagents);
    // Null when the held ask went away; left out when it did not change.
    if (ask)
        out.set(u"ask", ask->value());
}

RelayMessage::Delta RelayMessage::Delta::read(RecordReader& in)
{
    Delta made;
    made.targetId = in.string(u"id");
    made.session = in.string(u"session");
    made.entries = in.records<Entry>(u"entries");
    made.ts = in.number(u"ts");
    made.status = in.optionalString(u"status");
    made.canPrompt = in.optionalFlag(u"canPrompt");
    made.promptBlock = in.optionalString(u"promptBlock");
    made.canReply = in.optionalFlag(u"canReply");
    made.canApprove = in.optionalFlag(u"canApprove");
    made.asks = in.optionalString(u"asks");
    made.subagents = in.optionalRecords<Subagent>(u"subagents");
    // Here a present null means something: the ask went away.
    if (const std::optional<JSONValue> member = in.member(u"ask")) {
        // A value that cannot be read as an update must fail the Delta. Without this check it
        // would look the same as a missing member, which means no change.
        made.ask = AskUpdate::fromValue(*member);
        if (!made.ask)
            in.fail();
    }
    return made;
}

// Shortens the held ask until the encoded message is within socketBudget. Nothing else is cut, so
// the result can still be too large when no ask is held or when shorten gives up.
RelayMessage::Delta RelayMessage::Delta::fitted(const AskShortener& shorten) const
{
    Delta delta = *this;
    // Made finite before encoding, because JSON has no NaN or infinity.
    delta.ts = finiteOrZero(delta.ts);
    if (delta.ask && delta.ask->held)
        delta.ask->held->since = finiteOrZero(delta.ask->held->since);
    if (!delta.ask || !delta.ask->held)
        return delta;
    const auto bytes = RelayMessage(delta).encoded();
    if (!bytes)
        return delta;
    qsizetype size = bytes->size();
    qsizetype askSize = delta.ask->held->encodedSize();
    // The message is encoded once, and then only the change in the ask is added: 1000 bytes with
    // an ask going from 400 to 250 become 1000 + 250 - 400 = 850. shorten must in the end return a
    // smaller ask or nothing, or the loop would not end.
    while (size > socketBudget) {
        std::optional<PendingAsk> smaller = shorten(*delta.ask->held);
        if (!smaller)
            break;
        const qsizetype smallerSize = smaller->encodedSize();
        size += smallerSize - askSize;
        askSize = smallerSize;
        delta.ask->held = std::move(smaller);
    }
    return delta;
}

void RelayMessage::Skills::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.setRecords(u"items", items);
}

RelayMessage::Skills RelayMessage::Skills::read(RecordReader& in)
{
    Skills made;
    made.targetId = in.string(u"id");
    made.items = in.records<Skill>(u"items");
    return made;
}

// Takes skills from the front and stops at the first that would pass entriesBudget. Later, shorter
// ones are not tried, so the result is the beginning of the list in its order. The added 1 counts
// the comma between records.
RelayMessage::Skills RelayMessage::Skills::fitted(const QString& targetId, const QList<Skill>& items)
{
    Skills made {targetId, {}};
    qsizetype used = 0;
    for (const Skill& skill : items) {
        const auto bytes = encodedRecord(skill);
        const qsizetype measure = (bytes ? bytes->size() : 0) + 1;
        if (used + measure > entriesBudget)
            break;
        used += measure;
        made.items.append(skill);
    }
    return made;
}

void RelayMessage::Screen::write(RecordWriter& out) const
{
    out.set(u"id", targetId);
    out.set(u"text", text);
    out.set(u"ts", ts);
}

RelayMessage::Screen RelayMessage::Screen::read(RecordReader& in)
{
    Screen made;
    made.targetId = in.string(u"id");
    made.text = in.string(u"text");
    made.ts = in.number(u"ts");
    return made;
}

// Cleans the text first, so that the limit applies to what is really sent, and then keeps its end.
// The measure is escaped bytes because JSON needs more room for some characters: a line break
// takes two.
RelayMessage::Screen RelayMessage::Screen::make(const QString& targetId, const QString& text, double ts)
{
    return {targetId,
        TextMeasure::trailing(TextMeasure::printable(text), maxEscapedBytes, TextMeasure::Unit::escapedBytes), ts};
}

} // namespace pomarel
