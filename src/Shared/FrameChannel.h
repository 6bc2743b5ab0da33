#pragma once

#include <QtGlobal>
#include <optional>

namespace pomarel {

// The four channels of the phone link, stored as their byte in every frame.
enum class FrameChannel : quint8 {
    macToPhone = 0, // the desktop sends over the relay's socket
    phoneToMac = 1, // the phone sends over the relay's socket
    push = 2, // the desktop sends through the relay's push service
    handshake = 3, // either side, while pairing; never sealed
};

// The channel of a byte; nothing for 4 and up.
inline std::optional<FrameChannel> frameChannelOf(quint8 byte)
{
    if (byte > quint8(FrameChannel::handshake))
        return std::nullopt;
    return FrameChannel(byte);
}

} // namespace pomarel
