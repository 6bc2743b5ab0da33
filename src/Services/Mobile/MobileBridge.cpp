#include "Services/Mobile/MobileBridge.h"

#include "Services/Mobile/HookReplying.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPhone, "pomarel.phone")

namespace pomarel {

MobileBridge::MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
    Credential credential, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_store(std::move(store))
    , m_credential(std::move(credential))
{ }

void MobileBridge::start()
{
    m_started = true;
    // Without a stored pairing there is no phone to connect to.
    if (!m_store->hasRecord())
        return;
    qCInfo(lcPhone) << "a phone pairing is stored, but no relay connection can be made";
}

void MobileBridge::stop()
{
    // No relay connection is ever open, so there is nothing to close.
    m_started = false;
}

void MobileBridge::reconnectNow()
{
    start();
}

void MobileBridge::forward(const AgentEventCenter::Notice& notice)
{
    Q_UNUSED(notice);
}

void MobileBridge::attach(CodexDaemon& codex)
{
    m_codex = &codex;
}

void MobileBridge::receiveAsk(const HookRequest& request, const std::shared_ptr<HookReplying>& connection)
{
    Q_UNUSED(request);
    if (connection)
        connection->respond(std::nullopt);
}

} // namespace pomarel
