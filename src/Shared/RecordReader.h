#pragma once

#include "Shared/JSONValue.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace pomarel {

// Reads the typed members of one JSON object the way every record of the
// phone messages is read, and remembers the first failure so that a record's
// reader can take all its members in a row and look once at the end:
//
//     static Stop read(RecordReader& in)
//     {
//         Stop stop;
//         stop.requestId = in.string(u"requestId");
//         stop.ts = in.number(u"ts");
//         return stop; // the caller looks at in.ok()
//     }
//
// The rules: a required member must be present, not null and of its JSON
// type; an optional member may be missing or null (both give nothing) but,
// when present, must be of its type. Unknown members are ignored. A number
// without fraction reads as a double; a whole-number member takes a JSON
// integer (or a number written with an empty fraction such as 3.0) within
// its range. Failing any rule anywhere, nested records included, fails the
// whole reader; what a failed reader returns is meaningless.
class RecordReader {
public:
    // A reader of `value`, failed unless it is an object.
    explicit RecordReader(const JSONValue& value);

    bool ok() const { return m_ok; }
    // Marks the record invalid, for rules beyond the members' types.
    void fail() { m_ok = false; }

    // The member as it is, null included; nothing when missing (or when this
    // is not an object).
    std::optional<JSONValue> member(QStringView key) const;
    // Whether the member is present and not null.
    bool has(QStringView key) const;

    QString string(QStringView key);
    std::optional<QString> optionalString(QStringView key);
    double number(QStringView key);
    std::optional<double> optionalNumber(QStringView key);
    qint64 integer(QStringView key);
    std::optional<qint64> optionalInteger(QStringView key);
    // A whole number from 0 to 2^64 - 1, as byte counts are.
    quint64 byteCount(QStringView key);
    std::optional<quint64> optionalByteCount(QStringView key);
    bool flag(QStringView key);
    std::optional<bool> optionalFlag(QStringView key);
    QStringList strings(QStringView key);
    std::optional<QStringList> optionalStrings(QStringView key);

    // A nested record, read by T::read(RecordReader&).
    template <typename T> T record(QStringView key)
    {
        return readRecord<T>(required(key, JSONValue::Kind::Object));
    }
    template <typename T> std::optional<T> optionalRecord(QStringView key)
    {
        const std::optional<JSONValue> value = optional(key, JSONValue::Kind::Object);
        if (!value)
            return std::nullopt;
        return readRecord<T>(*value);
    }
    // An array of nested records, each read by T::read(RecordReader&).
    template <typename T> QList<T> records(QStringView key)
    {
        return readRecords<T>(required(key, JSONValue::Kind::Array));
    }
    template <typename T> std::optional<QList<T>> optionalRecords(QStringView key)
    {
        const std::optional<JSONValue> value = optional(key, JSONValue::Kind::Array);
        if (!value)
            return std::nullopt;
        return readRecords<T>(*value);
    }

    // The same rules for a value that is not a member (an element of an
    // array read by hand, say).
    static std::optional<double> toNumber(const JSONValue& value);
    static std::optional<qint64> toInteger(const JSONValue& value);
    static std::optional<quint64> toByteCount(const JSONValue& value);

private:
    // The member when present, not null and of `kind`; fails the reader and
    // gives null otherwise.
    JSONValue required(QStringView key, JSONValue::Kind kind);
    // Nothing when missing or null; the member when of `kind`; fails the
    // reader otherwise.
    std::optional<JSONValue> optional(QStringView key, JSONValue::Kind kind);
    template <typename Value> Value requiredAs(QStringView key, std::optional<Value> (*convert)(const JSONValue&));
    template <typename Value>
    std::optional<Value> optionalAs(QStringView key, std::optional<Value> (*convert)(const JSONValue&));

    template <typename T> T readRecord(const JSONValue& value)
    {
        RecordReader nested(value);
        T result = T::read(nested);
        m_ok = m_ok && nested.ok();
        return result;
    }
    template <typename T> QList<T> readRecords(const JSONValue& value)
    {
        QList<T> result;
        if (const JSONValue::Array* array = value.arrayValue()) {
            result.reserve(qsizetype(array->size()));
            for (const JSONValue& element : *array) {
                result.append(readRecord<T>(element));
                if (!m_ok)
                    break;
            }
        }
        return result;
    }

    const JSONValue::Object* m_object = nullptr;
    bool m_ok = false;
    JSONValue m_value; // keeps m_object alive
};

} // namespace pomarel
