#include "Shared/PairingQR.h"

#include "Shared/Base64Url.h"

#include <QUrl>

namespace pomarel {

QString PairingQR::string() const
{
    // Everything but the unreserved characters is percent-encoded ("+" too,
    // which form decoders read as a space); ":" stays, as the query allows
    // it and a host's port reads better with it.
    const auto item = [](const char* key, const QString& value) {
        return QByteArray(key) + '=' + QUrl::toPercentEncoding(value, ":");
    };
    const QByteArray query = item("r", relayHost) + '&' + item("p", pairID) + '&' + item("c", claimToken) + '&'
        + item("k", Base64Url::encode(macPublic)) + '&' + item("s", Base64Url::encode(pairingSecret.view()));
    return QStringLiteral("pomarel-pair:v1?") + QString::fromLatin1(query);
}

} // namespace pomarel
