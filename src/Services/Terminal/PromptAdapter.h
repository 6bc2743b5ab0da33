#pragma once

#include "Model/PromptBlock.h"

#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

// Types a prompt from the phone into one agent's terminal and submits it, and
// reads the terminal's last lines for the phone. Every operation runs outside
// commands and blocks the calling thread: call it off the main thread.
class PromptAdapter {
public:
    // Checks the agent once more at the last moment before submitting; a
    // reason stops the send.
    using Confirm = std::function<std::optional<PromptBlock>()>;

    virtual ~PromptAdapter() = default;

    // Whether a prompt may contain line breaks.
    virtual bool multiline() const = 0;
    // Why nothing can be typed into this terminal now; nothing when it can.
    virtual std::optional<PromptBlock> check() const = 0;
    // Types `text` and submits it, calling `confirm` once just before the
    // submit. Nothing on success. When `confirm` gives a reason the text may
    // stay typed but unsubmitted, and that reason is the result.
    virtual std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const = 0;
    // The terminal's last 60 lines; nothing when they cannot be read.
    virtual std::optional<QString> screen() const = 0;
};

} // namespace pomarel
