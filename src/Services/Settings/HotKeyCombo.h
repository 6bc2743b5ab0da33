#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace pomarel {

// A global key combination as the settings keep it: the key's virtual key
// code, a modifier mask and the key's upper-case character for display.
// Stored as JSON {"keyCode", "carbonModifiers", "key"}; the key-grabbing
// layer maps the code and mask to the display server's keys.
struct HotKeyCombo {
    // Bits of `carbonModifiers`.
    static constexpr quint32 command = 0x100;
    static constexpr quint32 shift = 0x200;
    static constexpr quint32 option = 0x800;
    static constexpr quint32 control = 0x1000;

    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;
    QString key;

    bool operator==(const HotKeyCombo&) const = default;

    // The names of the set modifiers in the order control, option (Alt),
    // shift, command (Super), then `key`, joined by "+" ("Alt+Super+P").
    QString display() const;

    QJsonObject toJson() const;
    // Nothing unless `value` is an object holding all three fields with
    // values of their types (the two numbers whole and within 32 bits).
    static std::optional<HotKeyCombo> fromJson(const QJsonValue& value);
};

} // namespace pomarel
