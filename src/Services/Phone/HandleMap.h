#pragma once

#include "Platform/Crypto.h"
#include "Shared/Base64Url.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// Opaque names for what the phone may act on (an agent, a port's process):
// the phone sees a random id in place of a process id, and every request
// names its target by that id. Ids live in memory only. A plain value owned
// by one main-thread owner.
template <typename Key> class HandleMap {
public:
    // The key's id, made on first use: 12 bytes from the secure random
    // generator as 16 URL-safe Base64 characters. Empty when the generator
    // fails (then nothing is stored, and a later call tries again).
    QString id(const Key& key)
    {
        if (auto found = m_ids.constFind(key); found != m_ids.constEnd())
            return *found;
        const std::optional<QByteArray> bytes = Crypto::randomBytes(12);
        if (!bytes)
            return {};
        const QString made = Base64Url::encode(*bytes);
        m_ids.insert(key, made);
        return made;
    }

    // The key behind an id; nothing for an id never issued, pruned or empty.
    std::optional<Key> key(const QString& id) const
    {
        if (id.isEmpty())
            return std::nullopt;
        for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it) {
            if (*it == id)
                return it.key();
        }
        return std::nullopt;
    }

    // Forgets every id whose key is not among `keys`; a key that comes back
    // later gets a new id.
    void prune(const QSet<Key>& keys)
    {
        m_ids.removeIf([&keys](const auto& entry) { return !keys.contains(entry.key()); });
    }

    qsizetype size() const { return m_ids.size(); }

private:
    QHash<Key, QString> m_ids;
};

} // namespace pomarel
