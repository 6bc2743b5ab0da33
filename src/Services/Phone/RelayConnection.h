#pragma once

#include <QByteArray>

namespace pomarel {

// The pair's open socket at the relay. Events arrive through the callback
// it was opened with, on the thread that opened it.
class RelayConnection {
public:
    virtual ~RelayConnection() = default;
    // Sends one frame as a binary message; false when the socket is not
    // open or did not take the whole message.
    virtual bool send(const QByteArray& frame) = 0;
    // Ends the socket (close code 1000) and stops the keep-alive; no event
    // follows, not even Closed.
    virtual void close() = 0;
};

} // namespace pomarel
