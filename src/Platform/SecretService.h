#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace pomarel::SecretService {

// Generic secrets in the desktop's Secret Service (GNOME Keyring, KWallet),
// through libsecret's synchronous calls (libsecret is loaded on the first
// call; without it every call fails as when the service cannot be reached).
// An item is identified by exactly two attributes, "service" and "account",
// and lives in the default collection.
// Every call blocks its thread on D-Bus, for at most a few seconds: a service
// that does not answer in that time is cancelled and counts as unreachable
// (the call fails) for half a minute, so a hung keyring costs one short wait
// rather than one long wait per call. Nothing here logs a secret.
// Secrets cross the bus only inside an encrypted session: a Secret Service
// that offers only the plain transfer counts as unreachable.

// What a read of (service, account) found. `Failed` is not "no secret": the
// Secret Service could not be reached, refused, or holds the item in a
// locked collection (which is never unlocked from here: that would prompt).
struct Lookup {
    enum Status { Found, Missing, Failed };
    Status status = Missing;
    QByteArray secret; // when found
};
Lookup read(const QString& service, const QString& account);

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

// How long the service counts as unreachable after a call to it ran out of
// time: 30 s unless set (tests shorten it, to see a keyring that answers
// again without waiting that long).
void setQuietAfterTimeout(std::chrono::milliseconds quiet);

// The transfer algorithm of the session that the calls above use ("plain"
// when the service offered no encryption); nothing when no session opens.
std::optional<QString> sessionAlgorithm();

} // namespace pomarel::SecretService
