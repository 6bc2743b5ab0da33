#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace pomarel {

// The relay's answer to creating a pair. `macToken` and `claimToken` are
// secrets: never logged.
struct CreatedPair {
    QString pairId;
    QString macToken; // this computer's bearer token for the pair
    QString claimToken; // the phone's one-time token to claim the pair

    // Reads {"pairId","macToken","claimToken"} (other keys ignored). Nothing
    // when a key is missing or not a string, or when the id or the token
    // could not travel safely in a URL path or a header: an id must be 1 to
    // 128 of A-Z a-z 0-9 "_" "-", the desktop's token 1 to 512 header token
    // characters.
    static std::optional<CreatedPair> decode(QByteArrayView json);

    // The same checks on their own, for ids and tokens read back from the
    // stored pairing.
    static bool isPairId(QStringView text);
    static bool isToken(QStringView text);

    friend bool operator==(const CreatedPair&, const CreatedPair&) = default;
};

} // namespace pomarel
