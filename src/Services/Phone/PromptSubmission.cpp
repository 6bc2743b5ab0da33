/*
 * Judges from the terminal screen and the session reading whether a prompt may be pasted and
 * whether its submit went through. The order is ready() before anything is typed, before() just
 * ahead of the submit, then outcome() with that snapshot. All three read the input line through
 * inputLine(), where no value (no input line seen) is kept apart from an empty string (a line with
 * nothing in it).
 */
#include "Services/Phone/PromptSubmission.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <thread>

namespace pomarel {

namespace {

// A rule of box-drawing lines ("───", perhaps with a name in it).
bool isRule(const QString& line)
{
    return line.trimmed().startsWith(QStringLiteral("\u2500\u2500\u2500"));
}

// Both readings must exist and carry the same session id, so a missing reading or another session
// never counts as a started turn.
bool turnStarted(const std::optional<ClaudeSession>& before, const std::optional<ClaudeSession>& now)
{
    return before && now && before->sessionId == now->sessionId
        && (before->status != now->status || before->statusUpdatedAt != now->statusUpdatedAt);
}

// The agent's input line as its terminal shows it now.
std::optional<QString> lineOf(const PromptAdapter& adapter)
{
    const std::optional<QString> screen = adapter.screen();
    return screen ? PromptSubmission::inputLine(*screen) : std::nullopt;
}

} // namespace

std::optional<QString> PromptSubmission::inputLine(const QString& screen)
{
    const QStringList lines = screen.split(u'\n');
    qsizetype last = lines.size() - 1;
    while (last >= 0 && !isRule(lines[last]))
        --last;
    qsizetype first = last - 1;
    while (first >= 0 && !isRule(lines[first]))
        --first;
    if (first < 0 || last - first < 2)
        return std::nullopt;
    QString opening = lines[first + 1].trimmed();
    if (opening.startsWith(QChar(0x276F)) || opening.startsWith(u'>'))
        opening.remove(0, 1);
    else
        return std::nullopt;
    QStringList text {opening};
    for (qsizetype i = first + 2; i < last; ++i)
        text.append(lines[i]);
    return text.join(u'\n').trimmed();
}

std::optional<PromptBlock> PromptSubmission::ready(const PromptAdapter& adapter, bool queued)
{
    const std::optional<QString> line = lineOf(adapter);
    if (line && !line->isEmpty())
        return PromptBlock::sendFailed;
    // Without a queue the session can still prove the submit, so an unseen line is let through
    // here.
    if (!line && queued)
        return PromptBlock::busy;
    return std::nullopt;
}

PromptSubmission::Before PromptSubmission::before(const PromptAdapter& adapter, const SessionReader& session)
{
    Before seen;
    seen.session = session ? session() : std::nullopt;
    const std::optional<QString> line = lineOf(adapter);
    seen.lineHeldText = line && !line->isEmpty();
    return seen;
}

std::optional<PromptBlock> PromptSubmission::outcome(const PromptAdapter& adapter, const SessionReader& session,
    const Before& before, bool queued, std::chrono::milliseconds wait, std::chrono::milliseconds every)
{
    const QDeadlineTimer deadline(wait);
    bool sawText = before.lineHeldText;
    for (;;) {
        if (!queued && session && turnStarted(before.session, session()))
            return std::nullopt;
        const std::optional<QString> line = lineOf(adapter);
        // An empty line that held the text is the submit; one that never
        // showed it may not have drawn the paste yet, so it is read again
        // until the wait is over.
        if (line && line->isEmpty() && sawText)
            return std::nullopt;
        sawText = sawText || (line && !line->isEmpty());
        // Tested after the reads, so even a zero wait gets one look at the screen.
        if (deadline.hasExpired())
            return line && line->isEmpty() ? std::nullopt : std::optional(PromptBlock::sendFailed);
        std::this_thread::sleep_for(every);
    }
}

} // namespace pomarel
