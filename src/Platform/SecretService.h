#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pomarel::SecretService {

// Generic secrets in the desktop's Secret Service (GNOME Keyring, KWallet),
// through libsecret's synchronous calls. An item is identified by exactly two
// attributes, "service" and "account", and lives in the default collection.
// Every call blocks its thread on D-Bus; nothing here logs a secret.

// The secret stored for (service, account); nothing when there is none or the
// Secret Service cannot be reached.
std::optional<QByteArray> lookup(const QString& service, const QString& account);

// Stores `secret` (text without NUL bytes) for (service, account), replacing
// the item with the same attributes in the same call, so a failed store
// leaves the earlier secret as it was. False when the Secret Service cannot
// be reached or refuses; nothing is then written anywhere else.
bool store(const QString& service, const QString& account, const QString& label, const QByteArray& secret);

// Removes the items of (service, account); false when the Secret Service
// could not be asked (a missing item is not a failure).
bool clear(const QString& service, const QString& account);

} // namespace pomarel::SecretService
