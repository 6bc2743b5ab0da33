/*
 * Stores members into the object being written, a later value for a key replacing the earlier one;
 * an empty string list becomes an empty array.
 */
#include "Shared/RecordWriter.h"

namespace pomarel {

void RecordWriter::set(QStringView key, JSONValue value)
{
    m_object.insert_or_assign(key.toString(), std::move(value));
}

void RecordWriter::set(QStringView key, const QStringList& strings)
{
    JSONValue::Array array;
    array.reserve(std::size_t(strings.size()));
    for (const QString& text : strings)
        array.emplace_back(text);
    set(key, JSONValue(std::move(array)));
}

} // namespace pomarel
