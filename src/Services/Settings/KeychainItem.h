#pragma once

#include "Platform/SecretService.h"
#include "Shared/JsonCoding.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace pomarel {

// How a value kept in a keychain item becomes JSON and back. A type T
// provides `QJsonValue toJson() const` and `static std::optional<T>
// fromJson(const QJsonValue&)`; strings (the account token) are JSON strings.
template <typename T> struct KeychainCoding {
    static QJsonValue encode(const T& value) { return value.toJson(); }
    static std::optional<T> decode(const QJsonValue& json) { return T::fromJson(json); }
};

template <> struct KeychainCoding<QString> {
    static QJsonValue encode(const QString& value) { return value; }
    static std::optional<QString> decode(const QJsonValue& json)
    {
        if (!json.isString())
            return std::nullopt;
        return json.toString();
    }
};

// One secret, kept as the JSON text of a value, in the desktop's Secret
// Service under the attributes "service" and "account", or in the process's
// in-memory table (MemoryKeychain). Inert mode always uses the in-memory
// table, so tests never read or write the user's keyring.
struct KeychainItem {
    QString service;
    QString account;
    bool inMemory = false;

    // Whether this item lives in the in-memory table: asked for, or inert.
    bool usesMemory() const;

    // The stored bytes, or why there are none: no item, or a store that could
    // not be read (unreachable, locked).
    SecretService::Lookup readData() const;
    // The stored bytes; nothing when absent or unreadable.
    std::optional<QByteArray> loadData() const;
    // Stores `bytes`, replacing any earlier secret in one step; true when
    // stored. A failed store keeps the earlier secret.
    bool saveData(const QByteArray& bytes) const;
    // Removes the item; a missing item or an unreachable store is ignored.
    void deleteItem() const;

    // The stored value decoded as T; nothing when absent or when the bytes
    // are not JSON of T's form.
    template <typename T> std::optional<T> load() const
    {
        const auto bytes = loadData();
        if (!bytes)
            return std::nullopt;
        const auto json = JsonCoding::decode(*bytes);
        if (!json)
            return std::nullopt;
        return KeychainCoding<T>::decode(*json);
    }

    // Stores `value` as JSON; false (and the stored item untouched) when it
    // cannot be encoded or stored.
    template <typename T> bool save(const T& value) const
    {
        const auto bytes = JsonCoding::encode(KeychainCoding<T>::encode(value));
        return bytes && saveData(*bytes);
    }
};

} // namespace pomarel
