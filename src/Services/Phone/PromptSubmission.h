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

    // What the agent showed just before the submit: its session, and
    // whether its input line held text (the paste had arrived).
    struct Before {
        std::optional<ClaudeSession> session;
        bool lineHeldText = false;
    };

    // The text of Claude Code's input line on `screen`: what stands between
    // the last two rules of box-drawing lines, without the prompt mark "❯" (or
    // ">") and trimmed; its lines joined by line feeds. Nothing when the
    // screen shows no input line.
    static std::optional<QString> inputLine(const QString& screen);

    // Why nothing may be pasted into the agent's input line now, read from
    // its screen before anything is typed; nothing when the text may go in.
    // A line that already holds text (an earlier prompt the agent kept, or
    // the user's own draft at the computer) would take the prompt appended
    // to it and send both as one: sendFailed, and that text stays as it is.
    // No key empties Claude Code's input line safely in every state: Ctrl+C
    // breaks off a turn under way and, on an empty line, arms the exit, and
    // Ctrl+U empties only the cursor's line of a text of several. A prompt
    // `queued` behind a busy agent starts no turn, so only its input line
    // can show that the agent took it: where the screen shows no input line
    // it is not typed (busy).
    static std::optional<PromptBlock> ready(const PromptAdapter& adapter, bool queued);

    // Notes what `adapter` and `session` show now, before the submit.
    static Before before(const PromptAdapter& adapter, const SessionReader& session);

    // Waits up to `wait` for the submit to show, reading every `every`.
    // Nothing once it did: the agent started its turn, or its input line is
    // empty. sendFailed when the wait ended with text still in the input
    // line, or with neither to be seen (a screen that cannot be read and a
    // session that did not move). A prompt `queued` behind a busy agent
    // starts no turn: only its input line tells.
    static std::optional<PromptBlock> outcome(const PromptAdapter& adapter, const SessionReader& session,
        const Before& before, bool queued, std::chrono::milliseconds wait, std::chrono::milliseconds every);
};

} // namespace pomarel
