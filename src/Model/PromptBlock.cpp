/*
 * Gives each reason for blocking a prompt a fixed word and a translated sentence for the user. The
 * words are written only in rawValue(); promptBlockFromRaw() reads them back by trying each entry
 * of allBlocks, so the two directions cannot drift apart. explanation() cannot be reversed, as two
 * reasons share a sentence. A new reason needs an entry in allBlocks and a case in both switches.
 */
#include "Model/PromptBlock.h"

#include <QCoreApplication>
#include <array>

namespace pomarel {

namespace {

// A block left out here still gets its word from rawValue(), but promptBlockFromRaw() would not
// recognise that word.
constexpr std::array<PromptBlock, 15> allBlocks {PromptBlock::disabled, PromptBlock::stale, PromptBlock::duplicate,
    PromptBlock::unknownAgent, PromptBlock::invalidText, PromptBlock::rateLimited, PromptBlock::busy,
    PromptBlock::inDialog, PromptBlock::unknownState, PromptBlock::noTerminal, PromptBlock::terminalUnsupported,
    PromptBlock::ambiguousTerminal, PromptBlock::macLocked, PromptBlock::automationDenied, PromptBlock::sendFailed};

} // namespace

// The words are not translated and must differ from one another: the search in
// promptBlockFromRaw() stops at the first match, so a second block with the same word could not be
// read back.
QString rawValue(PromptBlock block)
{
    switch (block) {
    case PromptBlock::disabled:
        return QStringLiteral("disabled");
    case PromptBlock::stale:
        return QStringLiteral("stale");
    case PromptBlock::duplicate:
        return QStringLiteral("duplicate");
    case PromptBlock::unknownAgent:
        return QStringLiteral("unknown_agent");
    case PromptBlock::invalidText:
        return QStringLiteral("invalid_text");
    case PromptBlock::rateLimited:
        return QStringLiteral("rate_limited");
    case PromptBlock::busy:
        return QStringLiteral("busy");
    case PromptBlock::inDialog:
        return QStringLiteral("in_dialog");
    case PromptBlock::unknownState:
        return QStringLiteral("unknown_state");
    case PromptBlock::noTerminal:
        return QStringLiteral("no_terminal");
    case PromptBlock::terminalUnsupported:
        return QStringLiteral("terminal_unsupported");
    case PromptBlock::ambiguousTerminal:
        return QStringLiteral("ambiguous_terminal");
    case PromptBlock::macLocked:
        return QStringLiteral("mac_locked");
    case PromptBlock::automationDenied:
        return QStringLiteral("automation_denied");
    case PromptBlock::sendFailed:
        return QStringLiteral("send_failed");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

std::optional<PromptBlock> promptBlockFromRaw(QStringView raw)
{
    for (PromptBlock block : allBlocks) {
        // The whole word must match, with case: "busy" is found, "Busy" is not.
        if (rawValue(block) == raw)
            return block;
    }
    return std::nullopt;
}

// The text changes with the user's language, so code that has to tell reasons apart should compare
// the block or its rawValue().
QString explanation(PromptBlock block)
{
    switch (block) {
    case PromptBlock::disabled:
        return QCoreApplication::translate("PromptBlock", "Prompts from the phone are off.");
    // Both share one sentence for the user, while rawValue() still keeps them apart as "stale" and
    // "duplicate".
    case PromptBlock::stale:
    case PromptBlock::duplicate:
        return QCoreApplication::translate("PromptBlock", "The request was old or sent twice.");
    case PromptBlock::unknownAgent:
        return QCoreApplication::translate("PromptBlock", "The agent is no longer running.");
    case PromptBlock::invalidText:
        return QCoreApplication::translate("PromptBlock", "The text can't be typed into a terminal.");
    case PromptBlock::rateLimited:
        return QCoreApplication::translate("PromptBlock", "Too many prompts in a short time.");
    case PromptBlock::busy:
        return QCoreApplication::translate("PromptBlock", "The agent is working.");
    case PromptBlock::inDialog:
        return QCoreApplication::translate("PromptBlock", "The agent shows a question or a permission prompt.");
    case PromptBlock::unknownState:
        return QCoreApplication::translate("PromptBlock", "Pomarel can't tell what the agent is doing.");
    case PromptBlock::noTerminal:
        return QCoreApplication::translate("PromptBlock", "The agent's terminal wasn't found.");
    case PromptBlock::terminalUnsupported:
        return QCoreApplication::translate("PromptBlock", "The agent's terminal app can't take text from Pomarel.");
    case PromptBlock::ambiguousTerminal:
        return QCoreApplication::translate("PromptBlock", "Several terminals could be the agent's.");
    // The sentence speaks of the computer, though the fixed word is "mac_locked".
    case PromptBlock::macLocked:
        return QCoreApplication::translate("PromptBlock", "The computer is locked.");
    case PromptBlock::automationDenied:
        return QCoreApplication::translate(
            "PromptBlock", "Pomarel isn't allowed to control the terminal (check the desktop's settings).");
    case PromptBlock::sendFailed:
        return QCoreApplication::translate("PromptBlock", "The terminal didn't take the text.");
    }
    return {};
}

} // namespace pomarel
