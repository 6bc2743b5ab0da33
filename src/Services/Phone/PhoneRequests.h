#pragma once

#include "Shared/RelayMessage.h"

#include <array>
#include <functional>

namespace pomarel {

// Which service answers each kind of request the phone sends. Every request
// kind goes to at most one handler; the services that answer the phone
// register their kinds once, when the application wires them to the bridge.
// Main thread only.
class PhoneRequests {
public:
    // Called with the decoded request after its frame's counter was kept. A
    // handler that waits (a coroutine returning a Task) is started and not
    // waited for: the next frame is handled meanwhile.
    using Handler = std::function<void(const RelayMessage&)>;

    // Whether the phone sends `kind` as a request; the other kinds only this
    // computer sends.
    static bool isRequest(RelayMessage::Kind kind);

    // Hands the requests of `kind` to `handler`. Refused (false, with a log
    // line, the first handler kept) for a kind the phone doesn't request and
    // for a kind that has its handler already.
    bool route(RelayMessage::Kind kind, Handler handler);
    bool isRouted(RelayMessage::Kind kind) const;

    // Hands `message` to the handler of its kind. A kind only this computer
    // sends is ignored; a request nobody answers goes to `unrouted`.
    void dispatch(const RelayMessage& message) const;

    // A request with no handler; logs and drops it by default.
    Handler unrouted;

    PhoneRequests();

private:
    std::array<Handler, RelayMessage::kindCount> m_handlers;
};

} // namespace pomarel
