#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

namespace pomarel {

// One event of the pair's socket at the relay.
struct RelayInbound {
    // A binary message: one frame, passed on unchanged.
    struct Frame {
        QByteArray bytes;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    // A text message from the relay itself: {"relay": KIND, "online": ...}.
    struct Notice {
        QString kind;
        std::optional<bool> online; // JSON true/false, or a number 1/0; else nothing
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    // The socket ended without close() having been asked for: the close code
    // the relay sent, or 0 when it ended without one.
    struct Closed {
        int code = 0;
        friend bool operator==(const Closed&, const Closed&) = default;
    };

    std::variant<Frame, Notice, Closed> event;

    // The notice of a text message; nothing for anything that is not a JSON
    // object with a string "relay".
    static std::optional<RelayInbound> notice(const QString& text);

    friend bool operator==(const RelayInbound&, const RelayInbound&) = default;
};

} // namespace pomarel
