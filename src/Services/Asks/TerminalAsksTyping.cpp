/*
 * Types an answer into the terminal an offer came from and makes sure, step by step, that the
 * dialog is still the one offered. The answer arrives as a list of key steps and check steps: keys
 * are sent, and checks read the screen again and stop the typing when it differs from what is
 * expected. The same step lists, made for sample answers, give the length used to judge whether an
 * offer can be typed in time. When the last step is done, a short wait lets the dialog leave the
 * screen.
 */
#include "Services/Asks/AgentScreenDialogs.h"
#include "Services/Asks/TerminalAsks.h"
#include "Services/Terminal/KeyTerminals.h"

#include <chrono>

namespace pomarel {

namespace {

using Kind = RelayMessage::PendingAsk::Kind;

// Missing on both sides means unchanged; missing on one side means another wait.
bool sameWait(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Whether the answered dialog has left the screen.
bool gone(const TerminalAsks::Offer& offer, const QStringList& lines)
{
    // A dialog that differs in any compared part counts as gone, since another may already have
    // taken its place.
    if (offer.match.kind == TerminalDialog::Match::Kind::screen) {
        const auto reader = AgentScreenDialogs::reader(offer.kind);
        const auto shown = reader ? reader(lines) : std::nullopt;
        return shown != offer.match.dialog;
    }
    switch (offer.hook.ask.kind) {
    case Kind::permission:
        return !TerminalDialog::permissionDialog(lines);
    case Kind::question:
        // The review page follows the questions, so the ask is still open while either is drawn.
        return !TerminalDialog::questionPage(lines) && !TerminalDialog::review(lines);
    case Kind::plan:
        return !TerminalDialog::planDialog(lines);
    }
    return false;
}

} // namespace

// A terminal that takes no free text can still be used when each key step is made of keys alone;
// check steps type nothing and are passed over.
bool TerminalAsks::typeable(const QList<Step>& steps, const KeyTerminal& terminal)
{
    if (terminal.takesText())
        return true;
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::keys && !KeyTerminals::keyOnly(step.text))
            return false;
    }
    return true;
}

// Builds sample answers of each sort and counts their steps. Answers for which no steps can be
// made for this ask are skipped, and with none left the result is 0.
int TerminalAsks::longestAnswer(const HookAsk& hook, const TerminalDialog::Match& match)
{
    using Choice = RelayMessage::AnswerChoice;
    QList<Choice> answers {
        Choice::allow(), Choice::allowAlways(), Choice::deny(), Choice::keepPlanning(QStringLiteral("x"))};
    if (match.kind == TerminalDialog::Match::Kind::plan) {
        for (const auto& [mode, number] : match.modes)
            answers.append(Choice::approvePlan(mode));
    }
    if (hook.ask.questions) {
        // Two ways to fill in the page. For options A, B and C, a multiple choice is answered with
        // all three plus own text, then with all three alone; a single choice with own text, then
        // with C.
        QList<RelayMessage::QuestionAnswer> withOwn;
        QList<RelayMessage::QuestionAnswer> withLast;
        for (const auto& question : *hook.ask.questions) {
            QStringList all;
            for (const auto& option : question.options)
                all.append(option.label);
            withOwn.append({question.multiSelect ? all : QStringList(), QStringLiteral("x")});
            const QStringList last = all.isEmpty() ? QStringList() : QStringList {all.last()};
            withLast.append({question.multiSelect ? all : last, std::nullopt});
        }
        answers.append(Choice::withAnswers(withOwn));
        answers.append(Choice::withAnswers(withLast));
    }
    int longest = 0;
    for (const Choice& choice : answers) {
        if (const auto steps = TerminalAnswerKeys::steps(choice, hook, match))
            longest = std::max(longest, int(steps->size()));
    }
    return longest;
}

bool TerminalAsks::shows(const Offer& offer, const QString& screen)
{
    const QStringList lines = TerminalDialog::lines(screen);
    // The whole dialog or match has to equal the offered one. A plan whose options were renumbered
    // fails here, so no key goes to the wrong row.
    if (offer.match.kind == TerminalDialog::Match::Kind::screen) {
        const auto reader = AgentScreenDialogs::reader(offer.kind);
        return reader && reader(lines) == offer.match.dialog;
    }
    return TerminalDialog::match(offer.hook, lines, offer.cwd) == offer.match;
}

// True means all steps were carried out, not that the agent has reacted. False may come after some
// keys were already sent.
bool TerminalAsks::type(const QList<Step>& steps, const Offer& offer, const Environment& environment,
    const std::function<bool()>& allowed, Cancel& cancel)
{
    using std::chrono::steady_clock;
    KeyTerminal& terminal = *offer.terminal;
    const Clock interval = std::max(terminal.pace(), environment.pace);
    // A steady clock keeps the deadline unmoved by changes to the system time. The cast drops
    // fractions: 2.5 seconds become 2.
    const auto deadline = steady_clock::now() + std::chrono::duration_cast<std::chrono::seconds>(environment.budget);
    const bool claude = offer.sessionId.has_value();
    // Reads offer.sessionId without a test, so it may be called only when `claude` is true.
    const auto session = [&]() -> std::optional<ClaudeSession> {
        auto read = environment.session ? environment.session(offer.pid) : std::nullopt;
        if (read && read->sessionId == *offer.sessionId)
            return read;
        return std::nullopt;
    };
    const auto stillWaits = [&](const std::optional<ClaudeSession>& read) {
        return read && read->status == ClaudeSession::Status::waiting;
    };

    std::optional<ClaudeSession> starting;
    if (claude) {
        starting = session();
        // A different wait time means the offered wait has ended, even if the session waits again.
        if (!stillWaits(starting) || !sameWait(starting->statusUpdatedAt, offer.waitSince))
            return false;
    }
    const auto first = terminal.screen();
    if (!first || !shows(offer, *first))
        return false;

    bool keysSent = false;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        // For keys, keys, check, keys the pauses fall before the second and third steps: the
        // terminal gets time after keys and before a screen is judged.
        const bool pause = step.kind == Step::Kind::check || (i > 0 && steps.at(i - 1).kind == Step::Kind::keys);
        if (pause && !cancel.sleep(interval))
            return false;
        if (step.kind == Step::Kind::keys) {
            // Asked again before each key step, since the pause may have used up the time or the
            // permission may have been withdrawn.
            if (cancel.isCancelled() || steady_clock::now() >= deadline)
                return false;
            if (!allowed())
                return false;
            // The wait time is compared up to the first key; from then on the check steps ask
            // whether the session still waits.
            if (claude && !keysSent) {
                const auto now = session();
                if (!stillWaits(now) || !sameWait(now->statusUpdatedAt, offer.waitSince))
                    return false;
            }
            keysSent = true;
            if (!terminal.send(step.text))
                return false;
            continue;
        }
        if (claude && !stillWaits(session()))
            return false;
        const auto screen = terminal.screen();
        if (!screen || !TerminalDialog::satisfies(step.check, offer.hook, TerminalDialog::lines(*screen)))
            return false;
    }

    // Every key went in: that is the answer, whether or not the agent has
    // redrawn yet. A few paces' wait lets a prompt agent's screen settle.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Breaking off here still returns true, because a cancel or a passed deadline cannot take
        // back the keys.
        if (!cancel.sleep(interval) || steady_clock::now() >= deadline)
            break;
        if (claude) {
            const auto now = session();
            // A session that left this wait has taken the answer, so its screen need not be
            // watched further.
            if (!stillWaits(now) || !sameWait(now->statusUpdatedAt, starting->statusUpdatedAt))
                break;
        }
        const auto screen = terminal.screen();
        if (screen && gone(offer, TerminalDialog::lines(*screen)))
            break;
    }
    return true;
}

} // namespace pomarel
