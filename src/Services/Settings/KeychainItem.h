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

// What a read of a keychain item found. `Unavailable` (the store could not
// be read: not reachable, locked, or it did not answer in time) is not "no
// value": the caller keeps what it knows and asks again later. A stored value
// that is not JSON of T's form reads as `Missing`: the next save replaces it.
template <typename T> struct KeychainRead {
    enum class State { Found, Missing, Unavailable };
    State state = State::Missing;
    std::optional<T> value; // when found

    friend bool operator==(const KeychainRead&, const KeychainRead&) = default;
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

    // The stored value decoded as T, or why there is none.
    template <typename T> KeychainRead<T> read() const
    {
        using State = typename KeychainRead<T>::State;
        const SecretService::Lookup found = readData();
        if (found.status == SecretService::Lookup::Failed)
            return {State::Unavailable, std::nullopt};
        if (found.status == SecretService::Lookup::Missing)
            return {};
        const auto json = JsonCoding::decode(found.secret);
        std::optional<T> value = json ? KeychainCoding<T>::decode(*json) : std::nullopt;
        if (!value)
            return {};
        return {State::Found, std::move(value)};
    }

    // The stored value decoded as T; nothing when absent, unreadable or
    // when the bytes are not JSON of T's form.
    template <typename T> std::optional<T> load() const { return read<T>().value; }

    // Stores `value` as JSON; false (and the stored item untouched) when it
    // cannot be encoded or stored.
    template <typename T> bool save(const T& value) const
    {
        const auto bytes = JsonCoding::encode(KeychainCoding<T>::encode(value));
        return bytes && saveData(*bytes);
    }
};

} // namespace pomarel
