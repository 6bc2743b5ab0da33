/*
 * Finds dialogs on the terminals of waiting agents, offers them as asks and types the answers that
 * come back. A timed pass looks at one due agent after another; each look reads the screen on a
 * background thread and applies the result on the main thread, where it becomes an offer, a
 * withdrawal or no change. Answering takes the offer away first, then types on another thread with
 * a cancel object that can stop it. A turn counter per agent rises when an answer starts and when
 * it ends, so a read that overlapped the typing is thrown away. Hook-held asks take precedence
 * over offers made here.
 */
#include "Services/Asks/TerminalAsks.h"

#include "Platform/BackgroundTask.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Asks/AgentScreenDialogs.h"
#include "Services/Asks/PendingToolCalls.h"
#include "Services/Transcript/TranscriptLocator.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <algorithm>
#include <cmath>

namespace pomarel {

namespace {

// Screen reads: outside commands and file reads, at low priority.
QThreadPool* readPool()
{
    return sharedPool("terminal-ask-reads", 4, QThread::LowPriority);
}

// Typing: each answer waits between its keys, so each gets a thread.
QThreadPool* typingPool()
{
    return sharedPool("terminal-ask-typing", 8);
}

QFuture<void> done()
{
    return QtFuture::makeReadyFuture();
}

QFuture<AnswerResult> finished(AnswerResult result)
{
    return QtFuture::makeReadyFuture(std::move(result));
}

} // namespace

// The flag is set under the mutex and all waiters are woken, so a sleep or a main thread question
// in progress returns at once. There is no way back: a cancelled object stays cancelled.
void TerminalAsks::Cancel::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

bool TerminalAsks::Cancel::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool TerminalAsks::Cancel::sleep(Clock duration)
{
    std::unique_lock lock(m_mutex);
    // The wait returns the predicate's value, true when cancelled, so the negation gives true for
    // a sleep that ran its full time. A cancel that came before the call returns false without
    // sleeping.
    return !m_changed.wait_for(lock, duration, [this] { return m_cancelled; });
}

// Must be called off the main thread. The question is queued there and this thread blocks for the
// answer, so a call from the main thread would wait for itself.
bool TerminalAsks::Cancel::askMainThread(std::function<bool()> question)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return false;
        // Clears the answer of an earlier question, which would otherwise end the wait below
        // before the new one has run.
        m_answer.reset();
    }
    // A cancelled caller may return and drop this object while the question is still queued, so
    // the queued call holds it weakly.
    std::weak_ptr<Cancel> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, question = std::move(question)] {
            // Runs before the mutex is taken, so a question that itself cancels this object does
            // not deadlock.
            const bool answer = question();
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->m_mutex);
                self->m_answer = answer;
                self->m_changed.notify_all();
            }
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_cancelled || m_answer.has_value(); });
    // Cancelling wins even over a yes that arrived in the meantime.
    return !m_cancelled && m_answer.value_or(false);
}

TerminalAsks::Environment TerminalAsks::Environment::live()
{
    Environment environment;
    environment.terminal = [](const AgentRow& row, const QList<AgentRow>& among) {
        return KeyTerminals::resolve(row, among, KeyTerminals::Tools::installed(), KeyTerminals::runner());
    };
    const WaitProbe probe = WaitProbe::standard();
    environment.session = probe.session;
    environment.orca = probe.orca;
    environment.transcript = [](const QString& sessionId) {
        return TranscriptLocator::url(sessionId, TranscriptLocator::defaultProjects());
    };
    environment.pendingCall = [](const QString& transcript) { return PendingToolCalls::read(transcript); };
    environment.planFile
        = [](const QString& path) { return PendingToolCalls::planFile(path, PendingToolCalls::plansFolder()); };
    return environment;
}

TerminalAsks::Environment TerminalAsks::Environment::inert()
{
    Environment environment = live();
    // Without a terminal, `look()` withdraws and returns before it starts a read.
    environment.terminal = [](const AgentRow&, const QList<AgentRow>&) { return std::shared_ptr<KeyTerminal>(); };
    environment.session = [](qint32) { return std::optional<ClaudeSession>(); };
    return environment;
}

TerminalAsks::TerminalAsks(Environment environment, std::function<QList<AgentRow>()> agents,
    std::function<bool()> offering, std::function<bool(const Member&)> hookHolds, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_agents(std::move(agents))
    , m_offering(std::move(offering))
    , m_hookHolds(std::move(hookHolds))
{
    // The timer fires once and is set again after the pass has finished, so a slow pass is never
    // overlapped by the next.
    m_loop.setSingleShot(true);
    connect(&m_loop, &QTimer::timeout, this, [this] {
        m_scanning = true;
        whenFinished(scan(), this, [this] {
            m_scanning = false;
            scheduleNextPass();
        });
    });
}

TerminalAsks::~TerminalAsks()
{
    stop();
}

void TerminalAsks::start()
{
    if (m_loopRunning)
        return;
    m_loopRunning = true;
    scheduleNextPass();
}

void TerminalAsks::stop()
{
    // Cleared first, because a pass still running calls `scheduleNextPass()` at its end and must
    // not set the timer again. Typing tasks are told to stop but not waited for.
    m_loopRunning = false;
    m_loop.stop();
    stopTyping();
}

void TerminalAsks::scheduleNextPass()
{
    // May be called at any time and as often as wanted: it does nothing while a pass runs or is
    // already timed. A call during a pass is not lost, since the end of the pass asks again.
    if (m_loopRunning && !m_scanning && !m_loop.isActive() && passHasWork())
        m_loop.start(m_environment.every);
}

void TerminalAsks::agentsChanged()
{
    scheduleNextPass();
}

bool TerminalAsks::due(const AgentRow& row, const QDateTime& now) const
{
    // A recent Antigravity tool call is looked at even when the row does not say waiting. With a
    // window of 20 seconds, a call begun 12 seconds ago is due and one begun 25 seconds ago is
    // not, unless the agent waits or has an offer.
    const bool freshAntigravity = row.kind == AgentKind::antigravity && row.toolCall
        && row.toolCall->tool != u"ask_question"
        && double(row.toolCall->since.msecsTo(now)) / 1000.0 <= m_environment.dialogWindow;
    return row.status == AgentStatus::waiting || m_offers.contains(row.member()) || freshAntigravity;
}

bool TerminalAsks::passHasWork() const
{
    // An offer is kept current (or withdrawn once its agent went) by the
    // passes; otherwise only an agent a pass would look at needs one.
    if (!m_offers.isEmpty())
        return true;
    const QList<AgentRow> rows = m_agents();
    const QDateTime now = m_environment.now();
    return std::any_of(rows.cbegin(), rows.cend(), [&](const AgentRow& row) { return due(row, now); });
}

QFuture<void> TerminalAsks::scan()
{
    const QList<AgentRow> rows = m_agents();
    QSet<Member> present;
    for (const AgentRow& row : rows)
        present.insert(row.member());
    // `keys()` returns a copy, so removing offers inside the loop does not disturb it.
    for (const Member& member : m_offers.keys()) {
        if (present.contains(member))
            continue;
        if (const auto task = m_typingTasks.value(member))
            task->cancel();
        removeOffer(member);
    }
    // Notes on agents that are gone are dropped as well, which keeps these maps from growing with
    // every process ever seen.
    m_missed.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
    m_answered.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });

    const QDateTime now = m_environment.now();
    QList<AgentRow> due;
    for (const AgentRow& row : rows) {
        // The local list has the same name as the method, hence the explicit `this`.
        if (this->due(row, now))
            due.append(row);
    }
    if (due.isEmpty())
        return done();

    // One look after the other: each waits for the one before.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    // The function would own itself if it captured the shared pointer, and would never be freed.
    // It captures a weak one, and the callback of the look in progress holds the strong one until
    // the next step.
    std::weak_ptr<std::function<void(qsizetype)>> weakNext = next;
    *next = [this, due, promise, weakNext](qsizetype index) {
        const auto self = weakNext.lock();
        if (!self || index >= due.size()) {
            promise->finish();
            return;
        }
        whenFinished(look(due.at(index), false), this, [self, index] { (*self)(index + 1); });
    };
    (*next)(0);
    return promise->future();
}

// Claude Code needs a session id, because its dialogs are matched through the session; any other
// kind needs a registered screen reader.
bool TerminalAsks::hasReader(const AgentRow& row)
{
    if (row.kind == AgentKind::claude)
        return row.claudeSessionId().has_value();
    return AgentScreenDialogs::reader(row.kind) != nullptr;
}

QFuture<TerminalAsks::Found> TerminalAsks::read(const AgentRow& row, const std::shared_ptr<KeyTerminal>& terminal,
    const std::optional<Known>& known, const std::optional<Miss>& lastMiss)
{
    // Copied on the main thread, so the background read touches no member of this object.
    const Environment environment = m_environment;
    return runInBackground(
        [row, terminal, known, lastMiss, environment] {
            if (row.kind != AgentKind::claude)
                return readScreen(row, terminal, known, lastMiss, environment);
            if (!row.claudeSessionId())
                return Found::nothing();
            return readClaude(row, *row.claudeSessionId(), terminal, known, lastMiss, environment);
        },
        readPool());
}

QFuture<void> TerminalAsks::look(const AgentRow& row, bool patient)
{
    const Member member = row.member();
    // One look per agent at a time, and none while an answer is being typed, whose half-entered
    // dialog would be misread.
    if (m_looking.contains(member) || m_typing.contains(member))
        return done();
    if (!m_offering() || m_hookHolds(member) || !hasReader(row)) {
        withdraw(member);
        return done();
    }
    const std::shared_ptr<KeyTerminal> terminal
        = m_environment.terminal ? m_environment.terminal(row, m_agents()) : nullptr;
    if (!terminal) {
        withdraw(member);
        return done();
    }

    m_looking.insert(member);
    // Remembered now and compared when the read returns, to notice an answer that started in
    // between.
    const int turn = m_turns.value(member);
    // A current offer is preferred over the last answered dialog. The read gets whichever applies,
    // so it can recognise a dialog that is already known.
    std::optional<Known> known;
    if (const auto offer = m_offers.constFind(member); offer != m_offers.cend())
        known = Known {offer->callId, offer->waitSince};
    else if (const auto answered = m_answered.constFind(member); answered != m_answered.cend())
        known = *answered;
    const std::optional<Miss> lastMiss = missed(member);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto settle = [this, member, turn, promise](const Found& found) {
        // If the turn was 4 when the look began and an answer has since come and gone, it is now
        // 6, and what was read describes a screen from before those keys.
        if (m_turns.value(member) != turn || m_typing.contains(member)) {
            // An answer started or ended while the screen was read.
        } else if (!m_offering() || m_hookHolds(member)) {
            // Both conditions were tested before the read, but may have changed while it ran.
            withdraw(member);
        } else {
            apply(member, found);
        }
        // Reached on each of the three paths above; an agent left in this set would not be looked
        // at again.
        m_looking.remove(member);
        promise->finish();
    };
    whenFinished(read(row, terminal, known, lastMiss), this,
        [this, row, terminal, known, lastMiss, patient, settle](const Found& found) {
            if (!patient || found.kind != Found::Kind::early) {
                settle(found);
                return;
            }
            // Rounds up and adds 50 ms so the second read falls after the grace time: 0.5 seconds
            // to go gives a wait of 550 ms.
            const int wait = int(std::ceil(found.seconds * 1000.0)) + 50;
            QTimer::singleShot(wait, this, [this, row, terminal, known, lastMiss, settle] {
                // The second result is settled whatever it is, so a patient look waits at most
                // once.
                whenFinished(read(row, terminal, known, lastMiss), this, settle);
            });
        });
    return promise->future();
}

void TerminalAsks::apply(const Member& member, const Found& found)
{
    switch (found.kind) {
    case Found::Kind::early:
        // The last answered dialog stays remembered here, unlike below, because an early result
        // does not show that it has gone.
        withdraw(member);
        return;
    case Found::Kind::nothing:
        withdraw(member);
        // The dialog has left the screen, so the same one appearing later may be offered again.
        m_answered.remove(member);
        return;
    case Found::Kind::missed:
        withdraw(member);
        m_answered.remove(member);
        // The time is stored with the call id so that later reads can tell how old the miss is.
        m_missed.insert(member, Miss {found.callId, m_environment.now()});
        return;
    case Found::Kind::offer:
        m_offers.insert(member, *found.offer);
        m_missed.remove(member);
        m_answered.remove(member);
        onChange(member, found.offer->hook);
        scheduleNextPass(); // the passes keep the offer current
        return;
    case Found::Kind::same:
    // Offer, miss and answered dialog all stay as they are, and the phone is not told again.
    case Found::Kind::later:
        return;
    }
}

std::optional<TerminalAsks::Miss> TerminalAsks::missed(const Member& member) const
{
    const auto entry = m_missed.constFind(member);
    if (entry == m_missed.cend())
        return std::nullopt;
    return *entry;
}

std::optional<RelayMessage::PendingAsk> TerminalAsks::current(const Member& member) const
{
    const auto offer = m_offers.constFind(member);
    if (offer == m_offers.cend())
        return std::nullopt;
    return offer->hook.ask;
}

bool TerminalAsks::holds(const QString& askId) const
{
    // Offers are keyed by agent, not by ask id, so they are searched one by one.
    for (const Offer& offer : m_offers) {
        if (offer.hook.ask.askId == askId)
            return true;
    }
    return false;
}

void TerminalAsks::removeOffer(const Member& member)
{
    // Tells the listener only when an offer was there, so repeated withdrawals stay silent.
    if (m_offers.remove(member) > 0)
        onChange(member, std::nullopt);
}

void TerminalAsks::withdraw(const Member& member)
{
    // Gives a null pointer when nothing is being typed for this agent.
    if (const auto task = m_typingTasks.value(member))
        task->cancel();
    removeOffer(member);
}

void TerminalAsks::releaseAll()
{
    stopTyping();
    for (const Member& member : m_offers.keys())
        withdraw(member);
}

void TerminalAsks::stopTyping()
{
    // The entries stay in the map; the completion handler in `answer()` removes them once each
    // task has returned.
    for (const auto& task : std::as_const(m_typingTasks))
        task->cancel();
}

std::optional<AnswerRefusal> TerminalAsks::check(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const
{
    if (!member)
        return AnswerRefusal::stale;
    const auto offer = m_offers.constFind(*member);
    // An id that no longer matches means the dialog was replaced since the phone saw it. An ask
    // now held by a hook is stale here as well.
    if (offer == m_offers.cend() || offer->hook.ask.askId != askId || m_hookHolds(*member))
        return AnswerRefusal::stale;
    if (AnswerRules::validate(choice, offer->hook.ask))
        return AnswerRefusal::invalid;
    // Builds the real steps just to learn whether this answer can be given on this dialog and its
    // terminal; `answer()` builds them again for typing.
    const auto steps = TerminalAnswerKeys::steps(choice, offer->hook, offer->match);
    if (!steps || !typeable(*steps, *offer->terminal))
        return AnswerRefusal::invalid;
    return std::nullopt;
}

QFuture<AnswerResult> TerminalAsks::answer(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice)
{
    if (const auto refusal = check(askId, member, choice))
        return finished(AnswerResult::failure(*refusal));
    if (!member || !m_offers.contains(*member) || m_typing.contains(*member))
        return finished(AnswerResult::failure(AnswerRefusal::stale));
    // A copy, because `removeOffer()` below erases the entry while the typing still needs its
    // terminal and match.
    const Offer offer = m_offers.value(*member);
    const auto steps = TerminalAnswerKeys::steps(choice, offer.hook, offer.match);
    if (!steps)
        return finished(AnswerResult::failure(AnswerRefusal::stale));

    const Member agent = *member;
    // The ask leaves the phone while it is being answered.
    removeOffer(agent);
    // Set together with the higher turn before the task starts: the set blocks new looks, and the
    // turn voids one already reading.
    m_typing.insert(agent);
    m_turns[agent] += 1;
    const auto cancel = std::make_shared<Cancel>();
    m_typingTasks.insert(agent, cancel);

    // This object may be destroyed while the typing still runs. The guarded pointer is then null,
    // and the question answers no instead of touching it.
    QPointer<TerminalAsks> self(this);
    std::function<bool()> allowed = [cancel, self, agent] {
        return cancel->askMainThread([self, agent] { return self && self->m_offering() && !self->m_hookHolds(agent); });
    };
    const Environment environment = m_environment;
    const QList<Step> keys = *steps;
    const QFuture<bool> typing = runInBackground(
        [keys, offer, environment, allowed, cancel] {
            const bool typed = type(keys, offer, environment, allowed, *cancel);
            // Called whether or not the typing succeeded, still on the typing thread.
            offer.terminal->finish();
            return typed;
        },
        typingPool());
    return whenFinished(typing, this, [this, agent, cancel, label = offer.label, known = Known {offer.callId,
                                              offer.waitSince, true}](bool typed) {
        // Removes the entry only if it is this task's own.
        if (m_typingTasks.value(agent) == cancel)
            m_typingTasks.remove(agent);
        m_typing.remove(agent);
        m_turns[agent] += 1;
        // Remembered only after a complete answer, so a dialog slow to disappear is not offered
        // twice. After a failed one nothing is noted, and a later look may offer the dialog again.
        if (typed)
            m_answered.insert(agent, known);
        return typed ? AnswerResult::success(label) : AnswerResult::failure(AnswerRefusal::stale);
    });
}

} // namespace pomarel
