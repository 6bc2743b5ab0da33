#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pomarel {

// Why a call to the Pomarel server (account, team, shared plan) failed.
struct AccountError {
    enum class Kind {
        Refused,      // an answer outside 200-299, below 500 and not 401
        Unreachable,  // no usable answer: no address, no connection, 5xx, a body that doesn't decode
        Unauthorized, // 401: the token is no longer accepted
    };
    Kind kind = Kind::Unreachable;
    int status = 0; // for Refused
    QString code;   // for Refused: the body's "error" text, else "http_<status>"
    // For Refused and Unreachable answers that said when to ask again.
    std::optional<qint64> retryAfterSec;

    static AccountError unreachable() { return {}; }

    // The error of an answer with `status` (0 when it was not HTTP) and `body`.
    static AccountError fromAnswer(int status, const QByteArray& body);
    // The text of the body's "error" member when the body is a JSON object
    // whose "error" is a text.
    static std::optional<QString> errorCode(const QByteArray& body);

    bool operator==(const AccountError& other) const
    {
        return kind == other.kind && status == other.status && code == other.code;
    }
};

} // namespace pomarel
