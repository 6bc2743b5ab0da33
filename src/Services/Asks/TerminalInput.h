#pragma once

#include <QString>

namespace pomarel {

// What to type into an agent's terminal: free text, or keys to press.
struct TerminalInput {
    enum class Kind { text, keys };

    Kind kind = Kind::keys;
    QString value;

    static TerminalInput text(QString text) { return {Kind::text, std::move(text)}; }
    static TerminalInput keys(QString keys) { return {Kind::keys, std::move(keys)}; }
    friend bool operator==(const TerminalInput&, const TerminalInput&) = default;
};

} // namespace pomarel
