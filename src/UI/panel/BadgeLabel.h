#pragma once

#include "Services/Settings/AppSettings.h"
#include "UI/kit/Theme.h"

#include <QIcon>
#include <QImage>
#include <QString>
#include <optional>

namespace pomarel {

// What the tray icon says at a glance: the mark, amber while an agent waits
// for the user, orange while the dev servers use more memory than the user
// allows; and, as the user chooses, how many dev servers run and how much
// memory they use, with the number of waiting agents in front. The text is
// the icon's tooltip. A value: it is made anew whenever an input changes.
struct BadgeLabel {
    enum class Tint { plain, waiting, warning };

    int count = 0; // dev servers
    quint64 memoryBytes = 0; // their memory
    BadgeMode mode = BadgeMode::devCount;
    double warnGB = 0; // memory threshold in GiB; 0 or less: none
    int waiting = 0; // agents waiting for the user

    Tint tint() const;
    // "2 waiting · 3 · 1.5G"; nothing when there is nothing to say.
    static std::optional<QString> text(int count, quint64 memoryBytes, BadgeMode mode, int waiting);
    std::optional<QString> text() const { return text(count, memoryBytes, mode, waiting); }
    // The label's own short memory form: "1.5G", "512M".
    static QString compactMemory(quint64 bytes);
    // What a screen reader says for the icon.
    QString accessibilityLabel() const;
    // The tray icon's tooltip: "Pomarel · 2 waiting · 3 dev servers · 1.5G
    // RAM", the label's figures in words.
    QString toolTip() const;

    // The icon, drawn at the size asked for when it is asked for, for a desktop in
    // `scheme` (none: unknown).
    QIcon icon(std::optional<ColorScheme> scheme) const;
    // The application's mark alone, `side` pixels square, in `color` on a
    // clear ground.
    static QImage mark(int side, const QColor& color);
    // The mark ringed by a pixel of the opposite lightness, as the tray shows
    // it: in sight on a light panel and on a dark one.
    static QImage outlinedMark(int side, const QColor& color);
    // The colour the mark is drawn in.
    QColor markColor(std::optional<ColorScheme> scheme) const;

    bool operator==(const BadgeLabel&) const = default;
};

} // namespace pomarel
