/*
 * Stores and fetches one secret, choosing on every call between the desktop's secret store and the
 * in-memory table. All four data operations ask usesMemory() first, so a secret is written, read
 * and deleted in the same place as long as inMemory stays unchanged.
 */
#include "Services/Settings/KeychainItem.h"

#include "Platform/SecretService.h"
#include "Services/Settings/MemoryKeychain.h"
#include "Services/Settings/SecretStores.h"

namespace pomarel {

bool KeychainItem::usesMemory() const
{
    return inMemory || SecretStores::isTestHost();
}

SecretService::Lookup KeychainItem::readData() const
{
    if (!usesMemory())
        return SecretService::read(service, account);
    std::optional<QByteArray> bytes = MemoryKeychain::data(service, account);
    // The table has no failure state: an absent entry is Missing, never Failed.
    if (!bytes)
        return {SecretService::Lookup::Missing, {}};
    return {SecretService::Lookup::Found, std::move(*bytes)};
}

std::optional<QByteArray> KeychainItem::loadData() const
{
    SecretService::Lookup found = readData();
    if (found.status != SecretService::Lookup::Found)
        return std::nullopt;
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(found.secret);
}

bool KeychainItem::saveData(const QByteArray& bytes) const
{
    if (usesMemory()) {
        MemoryKeychain::setData(service, account, bytes);
        return true;
    }
    return SecretService::store(service, account, QStringLiteral("Pomarel (%1)").arg(service), bytes);
}

void KeychainItem::deleteItem() const
{
    if (usesMemory())
        MemoryKeychain::remove(service, account);
    else
        SecretService::clear(service, account);
}

} // namespace pomarel
