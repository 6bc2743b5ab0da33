#pragma once

#include "Model/ClaudeSession.h"
#include "Model/PromptBlock.h"
#include "Services/Terminal/PromptAdapter.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace pomarel {

// Whether a prompt typed into a Claude Code agent's terminal was submitted.
// The Enter that follows a paste does not always send it: Claude Code keeps
// some texts in its input line for the user to review. A prompt counts as
// submitted once the agent started its turn (its session file left the
// status it had just before the submit) or its input line is empty; it was
// not while the input line still holds text when the wait is over. Runs on
// the typing thread: it reads files and the terminal and sleeps.
class PromptSubmission {
public:
    using SessionReader = std::function<std::optional<ClaudeSession>()>;

    // What the agent showed just before the submit: its session, whether
    // its screen showed an input line, and whether that held text (the paste
    // had arrived).
    struct Before {
        std::optional<ClaudeSession> session;
        bool lineShown = false;
        bool lineHeldText = false;
    };

    // The text of Claude Code's input line on `screen`: what stands between
    // the last two rules of box-drawing lines, without the prompt mark "❯" (or
    // ">") and trimmed; its lines joined by line feeds. Nothing when the
    // screen shows no input line.
    static std::optional<QString> inputLine(const QString& screen);

    // Notes what `adapter` and `session` show now, before the submit.
    static Before before(const PromptAdapter& adapter, const SessionReader& session);

    // Waits up to `wait` for the submit to show, reading every `every`.
    // Nothing once it did (or nothing showed that it did not); sendFailed
    // when the input line still holds text at the end. A prompt `queued`
    // behind a busy agent starts no turn: only its input line tells, and
    // where the screen shows none nothing is waited for.
    static std::optional<PromptBlock> outcome(const PromptAdapter& adapter, const SessionReader& session,
        const Before& before, bool queued, std::chrono::milliseconds wait, std::chrono::milliseconds every);
};

} // namespace pomarel
