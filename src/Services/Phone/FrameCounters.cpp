/*
 * Hands out sending counters and converts the counters to and from their stored JSON. Counting
 * follows `used` within a run and falls back to the saved reservation in `sent` after a load, so a
 * restart skips whatever was left of the last block.
 */
#include "Services/Phone/FrameCounters.h"

#include "Shared/JSONValue.h"
#include "Shared/RecordReader.h"

#include <limits>

namespace pomarel {

namespace {

using namespace Qt::StringLiterals;

constexpr quint64 largest = std::numeric_limits<quint64>::max();

JSONValue pairsOf(const std::map<quint8, quint64>& map)
{
    // Counters beyond the signed range are written as the integers they are;
    // JSONValue holds those as doubles that keep their text, and reading
    // the file back takes the text, so encode them as text by hand.
    JSONValue::Array array;
    // Writes a flat list in ascending channel order: {1: 300, 2: 5} becomes [1,300,2,5].
    for (const auto& [channel, counter] : map) {
        array.emplace_back(qint64(channel));
        if (counter <= quint64(std::numeric_limits<qint64>::max()))
            array.emplace_back(qint64(counter));
        else
            array.emplace_back(*JSONValue::parse(QByteArray::number(counter)));
    }
    return JSONValue(std::move(array));
}

std::optional<std::map<quint8, quint64>> mapOf(const std::optional<JSONValue>& value)
{
    const JSONValue::Array* array = value ? value->arrayValue() : nullptr;
    // A missing key, a value that is no array and an odd length are refused; an empty array is
    // valid and gives an empty map.
    if (!array || array->size() % 2 != 0)
        return std::nullopt;
    std::map<quint8, quint64> map;
    for (std::size_t at = 0; at < array->size(); at += 2) {
        const std::optional<quint64> channel = RecordReader::toByteCount((*array)[at]);
        const std::optional<quint64> counter = RecordReader::toByteCount((*array)[at + 1]);
        // The range is tested before the cast below, which would turn 256 into channel 0. If a
        // channel is listed twice, its last pair wins.
        if (!channel || *channel > 255 || !counter)
            return std::nullopt;
        map[quint8(*channel)] = *counter;
    }
    return map;
}

} // namespace

std::optional<FrameCounters::Next> FrameCounters::next(FrameChannel channel)
{
    const quint8 key = quint8(channel);
    const auto reservedIt = sent.find(key);
    const quint64 reservedTo = reservedIt == sent.end() ? 0 : reservedIt->second;
    const auto usedIt = used.find(key);
    // With 256 reserved and nothing used since loading, the next counter is 257 and the
    // reservation moves to 512; 258 to 512 then need no save. A new channel starts at 1 and
    // reserves up to 256.
    const quint64 last = usedIt == used.end() ? reservedTo : usedIt->second;
    // Also reached after a restart when the reservation already stands at the maximum, even if
    // part of that block was never handed out.
    if (last == largest)
        return std::nullopt;
    const quint64 counter = last + 1;
    used[key] = counter;
    if (reservedTo >= counter)
        return Next {counter, false};
    // Compares against the maximum less 255 because adding first could wrap; the last block is cut
    // short at the maximum.
    sent[key] = counter > largest - (blockSize - 1) ? largest : counter + (blockSize - 1);
    return Next {counter, true};
}

FrameCodec::LastSeen FrameCounters::lastSeen() const
{
    FrameCodec::LastSeen result;
    for (const auto& [byte, counter] : seen) {
        if (const std::optional<FrameChannel> channel = frameChannelOf(byte))
            result[*channel] = counter;
    }
    return result;
}

void FrameCounters::setLastSeen(const FrameCodec::LastSeen& lastSeen)
{
    // Merges into `seen`: channels not listed keep their entry, including bytes that lastSeen()
    // leaves out.
    for (const auto& [channel, counter] : lastSeen)
        seen[quint8(channel)] = counter;
}

QByteArray FrameCounters::encoded() const
{
    JSONValue::Object object;
    object.emplace(u"sent"_s, pairsOf(sent));
    object.emplace(u"seen"_s, pairsOf(seen));
    return JSONValue(std::move(object)).encoded().value_or(QByteArray());
}

std::optional<FrameCounters> FrameCounters::decode(QByteArrayView json)
{
    const std::optional<JSONValue> document = JSONValue::parse(json);
    if (!document || !document->isObject())
        return std::nullopt;
    std::optional<std::map<quint8, quint64>> sent = mapOf((*document)[u"sent"]);
    std::optional<std::map<quint8, quint64>> seen = mapOf((*document)[u"seen"]);
    // Both maps are required, since starting one from empty would forget reserved or accepted
    // counters.
    if (!sent || !seen)
        return std::nullopt;
    return FrameCounters {std::move(*sent), std::move(*seen), {}};
}

} // namespace pomarel
