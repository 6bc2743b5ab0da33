#pragma once

#include "Services/Mobile/PairingStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
class PortMonitor;

// The link to the paired phone. Lives on the main thread.
class MobileBridge : public QObject {
    Q_OBJECT

public:
    using Credential = std::function<std::optional<QString>()>;

    MobileBridge(PortMonitor& monitor, AppSettings& settings, std::unique_ptr<PairingStore> store,
        Credential credential, QObject* parent = nullptr);

    // Connects to the relay when a pairing exists and no connection is open.
    void start();
    // Closes the relay connection, if any, and stops everything started for it.
    void stop();

    PairingStore& store() { return *m_store; }

private:
    PortMonitor& m_monitor;
    AppSettings& m_settings;
    std::unique_ptr<PairingStore> m_store;
    Credential m_credential;
};

} // namespace pomarel
