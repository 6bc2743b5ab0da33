/*
 * Turns the members of a JSON object into typed values while gathering every failure in one flag.
 * Each typed accessor passes a converter to requiredAs() or optionalAs(), which look the member up
 * and clear m_ok when it does not fit; required() and optional() do the same by JSON kind for
 * nested records and arrays. Nothing after construction sets the flag back to true, so a caller
 * may read all members first and test ok() last.
 */
#include "Shared/RecordReader.h"

#include <cmath>
#include <limits>

namespace pomarel {

RecordReader::RecordReader(const JSONValue& value)
    : m_value(value)
{
    // Taken from the member copy, so the pointer outlives a temporary argument. It is set in the
    // body because m_value is declared last and is not yet constructed when m_object is
    // initialised.
    m_object = m_value.objectValue();
    m_ok = m_object != nullptr;
}

std::optional<JSONValue> RecordReader::member(QStringView key) const
{
    if (!m_object)
        return std::nullopt;
    const auto found = m_object->find(key);
    if (found == m_object->end())
        return std::nullopt;
    return found->second;
}

bool RecordReader::has(QStringView key) const
{
    const std::optional<JSONValue> value = member(key);
    return value && !value->isNull();
}

JSONValue RecordReader::required(QStringView key, JSONValue::Kind kind)
{
    std::optional<JSONValue> value = member(key);
    // A null member fails here as well, since its kind is neither Object nor Array, the kinds
    // asked for.
    if (!value || value->kind() != kind) {
        m_ok = false;
        return {};
    }
    return std::move(*value);
}

std::optional<JSONValue> RecordReader::optional(QStringView key, JSONValue::Kind kind)
{
    std::optional<JSONValue> value = member(key);
    if (!value || value->isNull())
        return std::nullopt;
    if (value->kind() != kind) {
        m_ok = false;
        return std::nullopt;
    }
    return value;
}

template <typename Value>
Value RecordReader::requiredAs(QStringView key, std::optional<Value> (*convert)(const JSONValue&))
{
    const std::optional<JSONValue> value = member(key);
    std::optional<Value> converted = value ? convert(*value) : std::nullopt;
    if (!converted) {
        m_ok = false;
        return Value {};
    }
    return std::move(*converted);
}

template <typename Value>
std::optional<Value> RecordReader::optionalAs(QStringView key, std::optional<Value> (*convert)(const JSONValue&))
{
    const std::optional<JSONValue> value = member(key);
    if (!value || value->isNull())
        return std::nullopt;
    // A wrong type and a missing member both give nothing; only the cleared flag tells them apart.
    std::optional<Value> converted = convert(*value);
    if (!converted)
        m_ok = false;
    return converted;
}

namespace {

std::optional<QString> toString(const JSONValue& value) { return value.stringValue(); }
std::optional<bool> toFlag(const JSONValue& value) { return value.boolValue(); }

std::optional<QStringList> toStrings(const JSONValue& value)
{
    const JSONValue::Array* array = value.arrayValue();
    if (!array)
        return std::nullopt;
    QStringList result;
    result.reserve(qsizetype(array->size()));
    // One element that is not a string rejects the whole list: ["a", 1] gives nothing, not ["a"].
    for (const JSONValue& element : *array) {
        std::optional<QString> text = element.stringValue();
        if (!text)
            return std::nullopt;
        result.append(std::move(*text));
    }
    return result;
}

} // namespace

std::optional<double> RecordReader::toNumber(const JSONValue& value)
{
    // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
    // 9007199254740992.
    if (const std::optional<qint64> whole = value.intValue())
        return double(*whole);
    return value.doubleValue();
}

std::optional<qint64> RecordReader::toInteger(const JSONValue& value)
{
    if (const std::optional<qint64> whole = value.intValue())
        return whole;
    // A whole number written with a fraction of zeros, within range.
    const std::optional<double> real = value.doubleValue();
    // The upper bound is exclusive because 2^63 does not fit a qint64 while -2^63 does. NaN fails
    // the comparison with its own truncation, and infinities fail the range.
    if (!real || std::trunc(*real) != *real || *real < -9223372036854775808.0 || *real >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(*real);
}

std::optional<quint64> RecordReader::toByteCount(const JSONValue& value)
{
    if (const std::optional<qint64> whole = value.intValue()) {
        if (*whole < 0)
            return std::nullopt;
        return quint64(*whole);
    }
    // Beyond the signed range the reader keeps the integer as a double with
    // its text; read the text back, so 2^64 - 1 is not rounded up out of range.
    const std::optional<double> real = value.doubleValue();
    // The last literal rounds to 2^64 as a double, so this test lets 2^64 through; the text or the
    // check further down decides.
    if (!real || std::trunc(*real) != *real || *real < 0 || *real > 18446744073709551615.0)
        return std::nullopt;
    const std::optional<QByteArray> text = value.encoded();
    bool parsed = false;
    const quint64 exact = text ? text->toULongLong(&parsed) : 0;
    if (parsed)
        return exact;
    // Reached when the text does not parse as an unsigned 64-bit integer, so 2^64 itself is
    // refused here and the cast below stays in range.
    if (*real >= 18446744073709551616.0)
        return std::nullopt;
    return quint64(*real);
}

QString RecordReader::string(QStringView key) { return requiredAs<QString>(key, toString); }
std::optional<QString> RecordReader::optionalString(QStringView key) { return optionalAs<QString>(key, toString); }
double RecordReader::number(QStringView key) { return requiredAs<double>(key, toNumber); }
std::optional<double> RecordReader::optionalNumber(QStringView key) { return optionalAs<double>(key, toNumber); }
qint64 RecordReader::integer(QStringView key) { return requiredAs<qint64>(key, toInteger); }
std::optional<qint64> RecordReader::optionalInteger(QStringView key) { return optionalAs<qint64>(key, toInteger); }
quint64 RecordReader::byteCount(QStringView key) { return requiredAs<quint64>(key, toByteCount); }
std::optional<quint64> RecordReader::optionalByteCount(QStringView key)
{
    return optionalAs<quint64>(key, toByteCount);
}
bool RecordReader::flag(QStringView key) { return requiredAs<bool>(key, toFlag); }
std::optional<bool> RecordReader::optionalFlag(QStringView key) { return optionalAs<bool>(key, toFlag); }
QStringList RecordReader::strings(QStringView key) { return requiredAs<QStringList>(key, toStrings); }
std::optional<QStringList> RecordReader::optionalStrings(QStringView key)
{
    return optionalAs<QStringList>(key, toStrings);
}

} // namespace pomarel
