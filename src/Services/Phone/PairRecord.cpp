/*
 * Turns a pairing record into the JSON object kept in the keyring and back. Reading is all or
 * nothing: one missing or malformed required member refuses the whole record, so a caller never
 * gets a partly filled one. The counter marks pass through marksObject() and marksMap(), and the
 * pairing time moves between the 1970 and the 2001 epoch. Temporary raw key bytes are wiped once
 * they have been converted.
 */
#include "Services/Phone/PairRecord.h"

#include <QJsonObject>
#include <cmath>

namespace pomarel {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceMs = 978307200000;

// Counters as decimal text: a JSON number loses the exact value of a large one.
QJsonObject marksObject(const std::map<quint8, quint64>& marks)
{
    QJsonObject object;
    for (const auto& [channel, counter] : marks)
        object.insert(QString::number(channel), QString::number(counter));
    return object;
}

// Tells three cases apart: an absent member is an empty map, a well-formed object is its marks,
// and anything else is nothing. One bad entry fails the whole map, because a mark quietly dropped
// would no longer hold back an older counters file.
std::optional<std::map<quint8, quint64>> marksMap(const QJsonValue& value)
{
    if (value.isUndefined())
        return std::map<quint8, quint64> {};
    if (!value.isObject())
        return std::nullopt;
    std::map<quint8, quint64> marks;
    const QJsonObject object = value.toObject();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        bool channelRead = false;
        bool counterRead = false;
        const uint channel = entry.key().toUInt(&channelRead);
        const qulonglong counter = entry.value().toString().toULongLong(&counterRead);
        // The channel's range is tested before the cast below, which would turn 256 into channel
        // 0.
        if (!channelRead || channel > 255 || !entry.value().isString() || !counterRead)
            return std::nullopt;
        marks[quint8(channel)] = counter;
    }
    return marks;
}

} // namespace

QJsonValue PairRecord::toJson() const
{
    QByteArray rawKeys = keys.raw().view().toByteArray();
    // The object carries the keys as readable Base64, so it is as secret as the record itself. The
    // time is shifted to the 2001 epoch: 978307201500 ms is stored as 1.5.
    QJsonObject object {
        {QStringLiteral("pairID"), pairID},
        {QStringLiteral("relayHost"), relayHost},
        {QStringLiteral("macToken"), macToken},
        {QStringLiteral("keys"), QString::fromLatin1(rawKeys.toBase64())},
        {QStringLiteral("phoneName"), phoneName},
        {QStringLiteral("pairedAt"), double(pairedAt.toMSecsSinceEpoch() - referenceMs) / 1000.0},
    };
    // Empty maps are left out; marksMap() reads their absence as empty again, so the record
    // compares equal after a round trip.
    if (!reserved.empty())
        object.insert(QStringLiteral("reserved"), marksObject(reserved));
    if (!seen.empty())
        object.insert(QStringLiteral("seen"), marksObject(seen));
    Crypto::wipe(rawKeys);
    return object;
}

std::optional<PairRecord> PairRecord::fromJson(const QJsonValue& json)
{
    // For a value that is no object this is an empty object, so the lookups below find nothing;
    // isObject() is tested together with their results.
    const QJsonObject object = json.toObject();
    const auto text = [&object](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const std::optional<QString> pairID = text("pairID");
    const std::optional<QString> relayHost = text("relayHost");
    const std::optional<QString> macToken = text("macToken");
    const std::optional<QString> keysText = text("keys");
    const std::optional<QString> phoneName = text("phoneName");
    const QJsonValue pairedAt = object.value(QLatin1String("pairedAt"));
    const std::optional<std::map<quint8, quint64>> reserved = marksMap(object.value(QLatin1String("reserved")));
    const std::optional<std::map<quint8, quint64>> seen = marksMap(object.value(QLatin1String("seen")));
    if (!json.isObject() || !pairID || !relayHost || !macToken || !keysText || !phoneName || !pairedAt.isDouble()
        || !reserved || !seen)
        return std::nullopt;
    // The bound below also keeps the later conversion in range: 1e13 seconds are 1e16 ms, well
    // inside a qint64.
    const double seconds = pairedAt.toDouble();
    // Beyond a few hundred thousand years a date is no date.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13)
        return std::nullopt;
    QByteArray::FromBase64Result raw = QByteArray::fromBase64Encoding(
        keysText->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The length pins the padded form: for 128 bytes (128 + 2) / 3 is 43 in whole numbers, times 4
    // gives 172 characters.
    if (!raw || keysText->size() != ((PairKeys::rawSize + 2) / 3) * 4)
        return std::nullopt;
    std::optional<PairKeys> keys = PairKeys::fromRaw(raw.decoded);
    // Done before `keys` is tested, so the decoded bytes are wiped whether or not fromRaw()
    // accepted them.
    Crypto::wipe(raw.decoded);
    if (!keys)
        return std::nullopt;
    // Rounding to whole milliseconds undoes the division in toJson(): 1.5 becomes 1500 and then
    // 978307201500.
    return PairRecord {*pairID, *relayHost, *macToken, std::move(*keys), *phoneName,
                       QDateTime::fromMSecsSinceEpoch(referenceMs + qint64(std::llround(seconds * 1000.0)), Qt::UTC),
                       *reserved, *seen};
}

} // namespace pomarel
