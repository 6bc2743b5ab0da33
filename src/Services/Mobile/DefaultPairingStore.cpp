/*
 * Checks for and removes the stored pairing. The keychain item alone decides whether a pairing
 * exists; the counters file plays no part in that and is only deleted along with it.
 */
#include "Services/Mobile/DefaultPairingStore.h"

#include "Platform/XdgPaths.h"
#include "Services/SecretStores.h"

#include <QFile>

namespace pomarel {

DefaultPairingStore::DefaultPairingStore()
    : m_item {QStringLiteral("com.tesrok.pomarel.pairing"), QStringLiteral("default"), SecretStores::isTestHost()}
    , m_countersPath(XdgPaths::appSupport() + QStringLiteral("/mobile-counters.json"))
{ }

bool DefaultPairingStore::hasRecord()
{
    // Any stored bytes count as a record; their content is not examined.
    return m_item.loadData().has_value();
}

void DefaultPairingStore::wipe()
{
    m_item.deleteItem();
    QFile::remove(m_countersPath);
}

} // namespace pomarel
