/*
 * Works out the server address from the settings, falling back to the host compiled in.
 */
#include "Services/Settings/ServerHostSetting.h"

#include "Services/Settings/UserDefaults.h"

namespace pomarel::ServerHostSetting {

QString defaultHost()
{
    return QStringLiteral(POMAREL_DEFAULT_SERVER_HOST);
}

std::optional<ServerHost> read(const QSettings& settings)
{
    const QVariant value = settings.value(QLatin1String(key));
    // Stored text goes to the parser even when empty; only a missing or non-text value uses the
    // default.
    const QString text = value.typeId() == QMetaType::QString ? value.toString() : defaultHost();
    return ServerHost::parse(text);
}

Provider provider()
{
    return [] { return read(*UserDefaults::app()); };
}

} // namespace pomarel::ServerHostSetting
