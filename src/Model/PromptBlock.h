#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pomarel {

// Why a prompt from the phone cannot be typed into an agent's terminal. The
// raw values travel to the phone, so they never change.
enum class PromptBlock {
    disabled,
    stale,
    duplicate,
    unknownAgent,
    invalidText,
    rateLimited,
    busy,
    inDialog,
    unknownState,
    noTerminal,
    terminalUnsupported,
    ambiguousTerminal,
    macLocked,
    automationDenied,
    sendFailed,
};

// The wire string ("unknown_agent", "send_failed", ...).
QString rawValue(PromptBlock block);
// The block of an exact wire string; nothing for any other string.
std::optional<PromptBlock> promptBlockFromRaw(QStringView raw);
// The localized explanation shown on this computer.
QString explanation(PromptBlock block);

} // namespace pomarel
