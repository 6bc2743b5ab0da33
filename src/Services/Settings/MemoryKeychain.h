#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pomarel::MemoryKeychain {

// The process-wide in-memory stand-in for the keychain used in inert mode: a
// table from (service, account) to bytes, created empty on first use and
// guarded by a lock. Service and account are joined with U+001F, so no split
// of the same characters between the two names collides.

std::optional<QByteArray> data(const QString& service, const QString& account);
void setData(const QString& service, const QString& account, const QByteArray& bytes);
void remove(const QString& service, const QString& account);

} // namespace pomarel::MemoryKeychain
