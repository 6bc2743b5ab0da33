#pragma once

#include "Shared/JSONValue.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// Collects the members of one JSON object the way every record of the phone
// messages is written, the counterpart of RecordReader:
//
//     void write(RecordWriter& out) const
//     {
//         out.set(u"requestId", requestId);
//         out.setOptional(u"text", text); // left out when empty
//     }
//
// Keys come out in ascending order whatever order they are set in (the
// object sorts them). A double that JSON cannot carry (NaN, an infinity) is
// refused when the whole message is encoded, not here.
class RecordWriter {
public:
    bool ok() const { return m_ok; }
    // Marks the record unwritable; the message it is part of is not sent.
    void fail() { m_ok = false; }

    void set(QStringView key, JSONValue value);
    void set(QStringView key, const QStringList& strings);
    template <typename T> void setOptional(QStringView key, const std::optional<T>& value)
    {
        if (value)
            set(key, *value);
    }
    // A nested record, written by its write(RecordWriter&).
    template <typename T> void setRecord(QStringView key, const T& record) { set(key, objectOf(record)); }
    template <typename T> void setOptionalRecord(QStringView key, const std::optional<T>& record)
    {
        if (record)
            setRecord(key, *record);
    }
    // An array of nested records in their order.
    template <typename T> void setRecords(QStringView key, const QList<T>& records)
    {
        JSONValue::Array array;
        array.reserve(std::size_t(records.size()));
        for (const T& record : records)
            array.emplace_back(objectOf(record));
        set(key, JSONValue(std::move(array)));
    }
    template <typename T> void setOptionalRecords(QStringView key, const std::optional<QList<T>>& records)
    {
        if (records)
            setRecords(key, *records);
    }

    // The object written so far; the writer is empty afterwards.
    JSONValue::Object take() { return std::move(m_object); }

    // The object that `record` writes; a record that fails fails this
    // writer too.
    template <typename T> JSONValue objectOf(const T& record)
    {
        RecordWriter nested;
        record.write(nested);
        m_ok = m_ok && nested.ok();
        return JSONValue(nested.take());
    }

private:
    JSONValue::Object m_object;
    bool m_ok = true;
};

} // namespace pomarel
