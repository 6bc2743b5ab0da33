#pragma once

namespace pomarel {

// Why a frame did not open.
enum class FrameError {
    malformed, // too short, unknown version or channel
    unexpectedChannel, // a channel the caller does not take, or the unsealed handshake channel
    replayed, // a counter not above the last one accepted on its channel
    authenticationFailed, // does not open under the channel's key and the pair's identifier
};

} // namespace pomarel
