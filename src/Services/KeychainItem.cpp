/*
 * Loads, saves and deletes one secret, addressed by service and account. Each operation asks
 * usesMemory() first, so all three work on the same backend, either the memory keychain or the
 * Secret Service.
 */
#include "Services/KeychainItem.h"

#include "Platform/SecretService.h"
#include "Services/MemoryKeychain.h"
#include "Services/SecretStores.h"

namespace pomarel {

bool KeychainItem::usesMemory() const
{
    // A test host uses memory even when inMemory is false.
    return inMemory || SecretStores::isTestHost();
}

std::optional<QByteArray> KeychainItem::loadData() const
{
    if (usesMemory())
        return MemoryKeychain::data(service, account);
    return SecretService::lookup(service, account);
}

bool KeychainItem::saveData(const QByteArray& bytes) const
{
    if (usesMemory()) {
        MemoryKeychain::setData(service, account, bytes);
        // The memory path has no failure to report.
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
