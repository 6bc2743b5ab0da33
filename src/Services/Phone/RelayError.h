#pragma once

#include <QString>

namespace pomarel {

// Why a request to the relay failed.
struct RelayError {
    enum class Kind {
        refused, // the relay answered with a status that is neither success nor a server error
        unreachable, // no usable answer: bad host, network, TLS, time-out, server error, unreadable body
    };
    Kind kind = Kind::unreachable;
    int status = 0; // refused: the HTTP status (0 for an answer that is not HTTP)
    QString code; // refused: the relay's error code, or "http_<status>"

    static RelayError unreachable() { return {}; }
    static RelayError refused(int status, QString code) { return {Kind::refused, status, std::move(code)}; }

    friend bool operator==(const RelayError&, const RelayError&) = default;
};

} // namespace pomarel
