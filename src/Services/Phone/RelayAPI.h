#pragma once

#include "Services/Phone/CreatedPair.h"
#include "Services/Phone/RelayConnection.h"
#include "Services/Phone/RelayError.h"
#include "Services/Phone/RelayInbound.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pomarel {

// The relay between this computer and the paired phone: creating and
// deleting pairs, pushes, and the pair's socket. `host` is "host[:port]"
// as the settings hold it. Results arrive without blocking the caller's
// thread.
class RelayAPI {
public:
    using OnEvent = std::function<void(const RelayInbound&)>;

    virtual ~RelayAPI() = default;

    // POST /v1/pairs with the account's token.
    virtual QFuture<std::variant<CreatedPair, RelayError>> createPair(const QString& host, const QString& token) = 0;
    // DELETE /v1/pairs/PAIRID with the pair's token; nothing on success.
    virtual QFuture<std::optional<RelayError>> deletePair(const QString& host, const QString& pairID,
                                                          const QString& token)
        = 0;
    // POST /v1/pairs/PAIRID/push with a sealed push frame; nothing on success.
    virtual QFuture<std::optional<RelayError>> push(const QString& host, const QString& pairID, const QString& token,
                                                    const QByteArray& frame)
        = 0;
    // Opens the pair's socket, /v1/pairs/PAIRID/ws?role=mac; already
    // connecting when it returns. Every event goes to `onEvent`.
    virtual std::unique_ptr<RelayConnection> connect(const QString& host, const QString& pairID, const QString& token,
                                                     OnEvent onEvent)
        = 0;
};

} // namespace pomarel
