#pragma once

#include "Shared/JSONValue.h"

#include <QFuture>
#include <QString>
#include <variant>

namespace pomarel {

// One JSON-RPC connection to the Codex app server, as the daemon holds it.
// CodexAppServer is the real one; tests give the daemon others.
class CodexRPC {
public:
    // Why a request got no result.
    struct Failure {
        enum class Kind { refused, closed, timedOut };
        Kind kind = Kind::closed;
        QString message; // the server's, for refused

        static Failure refused(QString message) { return {Kind::refused, std::move(message)}; }
        static Failure closed() { return {Kind::closed, {}}; }
        static Failure timedOut() { return {Kind::timedOut, {}}; }
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    // A request's "result" (any JSON value, null included) or its failure.
    using Response = std::variant<JSONValue, Failure>;

    virtual ~CodexRPC() = default;

    // Sends a request; the future finishes (on another thread) with the
    // response. Any thread.
    virtual QFuture<Response> request(const QString& method, const JSONValue& params) = 0;
    // Answers the server's request `id` with `result`; true once the answer
    // is queued whole on an open connection.
    virtual bool respond(const JSONValue& id, const JSONValue& result) = 0;
    // Ends the connection; the rest of the shutdown follows on its own.
    virtual void close() = 0;
};

} // namespace pomarel
