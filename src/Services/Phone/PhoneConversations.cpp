/*
 * Follows one agent's conversation for the phone and reports what the phone may do with any agent
 * row. Subscribing closes the former conversation, loads the new one through start(), stores it in
 * m_open and arms the poll loop; each look() then sends entries, state changes or screen text, or
 * reloads through restart(). Steps that wait work on a copy of the open conversation and store it
 * only if m_generation still has the value they began with. close() moves that counter on and
 * zeroes m_loop, which makes pending loads and timers drop out.
 */
#include "Services/Phone/PhoneConversations.h"

#include "Model/AgentRow.h"
#include "Platform/BackgroundTask.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Asks/HookAsk.h"
#include "Services/Phone/SnapshotBuilder.h"
#include "Services/Transcript/SkillCatalog.h"
#include "Services/Transcript/TranscriptLocator.h"
#include "Services/Transcript/TranscriptSessionActor.h"
#include "Services/Monitor/PortMonitor.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTimer>

namespace pomarel {

namespace {

using Clock = std::chrono::steady_clock;

// The status the phone shows for a Claude Code session's status.
AgentStatus sessionShown(ClaudeSession::Status session, AgentStatus row)
{
    // The session's own status decides, except that an idle session cannot tell "ready" from
    // "idle", so the row settles that. With an idle session a row that says working is shown as
    // idle, and a row that says ready stays ready.
    switch (session) {
    case ClaudeSession::Status::busy:
    case ClaudeSession::Status::shell:
        return AgentStatus::working;
    case ClaudeSession::Status::waiting:
        return AgentStatus::waiting;
    case ClaudeSession::Status::idle:
        break;
    }
    return row == AgentStatus::ready ? AgentStatus::ready : AgentStatus::idle;
}

// Null when the target holds a block reason instead of an adapter. The pointer is borrowed, so the
// target must outlive its use; grant() keeps its copy in a local for that.
const PromptAdapter* adapterOf(const PromptValidator::Target& target)
{
    const auto* adapter = std::get_if<std::shared_ptr<const PromptAdapter>>(&target);
    return adapter ? adapter->get() : nullptr;
}

} // namespace

PhoneConversations::Environment PhoneConversations::Environment::live()
{
    // The target chooser, the tick and the screen interval keep the defaults given in the struct.
    // The projects folder and the home folder are worked out once here and captured, so a later
    // change of either is not noticed.
    Environment environment;
    environment.transcript = [projects = TranscriptLocator::defaultProjects()](const QString& sessionId) {
        return TranscriptLocator::url(sessionId, projects);
    };
    environment.probe = WaitProbe::standard();
    environment.skills = [home = QDir::homePath()](const std::optional<QString>& cwd) {
        return SkillCatalog::list(cwd, home);
    };
    // Milliseconds divided by 1000.0 keep the fraction: 1500 ms becomes 1.5 seconds.
    environment.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    return environment;
}

PhoneConversations::PhoneConversations(PortMonitor& monitor, AppSettings& settings, Environment environment,
    std::function<std::optional<AgentRow>(const QString&)> agent, std::function<void(const RelayMessage&)> send,
    std::function<std::optional<RelayMessage::PendingAsk>(const ProcessKey&)> ask, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_agent(std::move(agent))
    , m_send(std::move(send))
    , m_ask(std::move(ask))
{ }

PhoneConversations::~PhoneConversations() = default;

QString PhoneConversations::token(const QString& sessionId)
{
    return RelayMessage::conversationToken(sessionId);
}

// ---- Access ----------------------------------------------------------------

ChatAccess PhoneConversations::access(const AgentRow& row) const
{
    // Only the followed agent has a stored target, check result and session reading. Any other row
    // is judged from a newly chosen target, with no adapter check and no session status, so its
    // answer can be more hopeful than the one given once it is open.
    if (m_open && m_open->member == row.member())
        return live(row, *m_open);
    return grant(row, [this, &row] { return m_environment.target(row); }, std::nullopt, std::nullopt);
}

ChatAccess PhoneConversations::grant(const AgentRow& row, const std::function<PromptValidator::Target()>& target,
    const std::optional<PromptBlock>& checked, std::optional<ClaudeSession::Status> session) const
{
    ChatAccess access;
    access.multiline = true;
    // The target is chosen only past this point, so rows whose conversation cannot be viewed never
    // cost a call to the chooser.
    access.canView = m_settings.mobileChatEnabled() && row.kind == AgentKind::claude && row.claudeSessionId();
    if (!access.canView)
        return access;
    const PromptValidator::Target chosen = target();
    const PromptAdapter* adapter = adapterOf(chosen);
    access.multiline = adapter ? adapter->multiline() : true;
    const bool prompts = m_settings.mobilePromptsEnabled();
    // An ask held for the agent means its dialog is on screen, before the
    // row's status has caught up with it.
    const bool asking = row.status == AgentStatus::waiting || (m_ask && m_ask(row.member()));
    // The order of the cases matters. With prompts switched off the answer is "disabled" whatever
    // else holds. With prompts on, a dialog outranks a missing adapter, and the adapter's own
    // check counts last. For example, a row still marked working whose session already says
    // waiting gives inDialog.
    if (session == ClaudeSession::Status::waiting)
        access.block = prompts ? PromptBlock::inDialog : PromptBlock::disabled;
    else if (!prompts)
        access.block = PromptBlock::disabled;
    else if (asking)
        access.block = PromptBlock::inDialog;
    else if (!adapter)
        access.block = std::get<PromptBlock>(chosen);
    else
        access.block = checked;
    access.canPrompt = !access.block;
    return access;
}

ChatAccess PhoneConversations::live(const AgentRow& row, const Open& open) const
{
    // A session reading counts only when it is about the session the row names now. Once the agent
    // has moved to another session, the old reading is ignored and the row's status stands.
    std::optional<ClaudeSession::Status> session;
    if (open.fresh && open.fresh->session && open.fresh->session->status && row.claudeSessionId()
        && open.fresh->session->sessionId == *row.claudeSessionId())
        session = open.fresh->session->status;

    // Uses the target and check result saved by start(), so a look neither chooses the terminal
    // again nor repeats the check.
    ChatAccess access = grant(row, [&open] { return open.target; }, open.checked, session);
    // Paused and waiting come from the row even when the session says otherwise; the session
    // status only refines the remaining cases.
    if (row.status == AgentStatus::paused || row.status == AgentStatus::waiting || !session)
        access.status = row.status;
    else
        access.status = sessionShown(*session, row.status);
    return access;
}

PromptValidator::Target PhoneConversations::target(const AgentRow& row) const
{
    if (m_open && m_open->member == row.member())
        return m_open->target;
    return m_environment.target(row);
}

// ---- Subscribing, loading, closing -----------------------------------------

QFuture<FreshState> PhoneConversations::readFresh(const AgentRow& row) const
{
    // The probe and the row are captured by value, so the background thread touches no member of
    // this object.
    return runInBackground(
        [probe = m_environment.probe, row] { return probe.fresh(row, row.status == AgentStatus::waiting); });
}

QFuture<std::optional<QString>> PhoneConversations::locate(const QString& sessionId) const
{
    return runInBackground([locate = m_environment.transcript, sessionId] { return locate(sessionId); });
}

void PhoneConversations::sendError(const QString& id, const QString& code, bool answersPage)
{
    m_send(RelayMessage::History::failure(id, code, answersPage, m_environment.now()));
}

Task<void> PhoneConversations::subscribe(RelayMessage::Subscribe request)
{
    // Closing comes before the checks, so a request that fails them still ends the conversation
    // that was open.
    close();
    if (!m_settings.mobileChatEnabled()) {
        sendError(request.targetId, QStringLiteral("disabled"));
        co_return;
    }
    const std::optional<AgentRow> row = m_agent(request.targetId);
    if (!row || row->kind != AgentKind::claude) {
        sendError(request.targetId, QStringLiteral("unknown_agent"));
        co_return;
    }
    // Marks this load as the newest. Starting from 0, a first subscribe closes (1) and takes 2; a
    // second one during the load closes (3) and takes 4, so the first finds 2 != 4 after its wait
    // and stores nothing.
    const quint64 generation = ++m_generation;
    Open open;
    open.id = request.targetId;
    open.member = row->member();
    std::optional<Holding> holding;
    // Catching up needs both the session token and the position; with either one absent the latest
    // page is sent in full.
    if (request.session && request.since)
        holding = Holding {*request.session, *request.since};

    const Task<Open> loading = start(std::move(open), *row, holding, generation);
    const Open loaded = co_await loading;
    if (generation != m_generation)
        co_return;
    // A conversation without a transcript is stored as well, so that the poll loop can go on
    // looking for the file and show the screen meanwhile. If chat was switched off during the
    // load, the first look ends it with "disabled".
    m_open = loaded;
    tellState(*row, true);
    // Loop numbers begin at 1 and are not reused, so 0 can stand for "none" and a timer left from
    // an earlier loop does not match.
    m_loop = ++m_loops;
    arm(m_loop);
}

Task<PhoneConversations::Open> PhoneConversations::start(
    Open open, AgentRow row, std::optional<Holding> holding, quint64 generation)
{
    // The caller must have set the id and the member. What depends on the session or the terminal
    // is rebuilt here, because restart() passes in a conversation that has already been in use.
    open.sessionId = row.claudeSessionId();
    open.transcript.reset();
    open.told.reset();
    open.screen.reset();
    // Counts the load as a look, so without a transcript the first screen read waits a full
    // screenEvery.
    open.lookedAt = Clock::now();

    const QFuture<FreshState> reading = readFresh(row);
    const auto waitForReading = awaitFuture(reading, this);
    open.fresh = co_await waitForReading;

    open.target = m_environment.target(row);
    open.checked.reset();
    // The check runs in the background with its own shared copy of the adapter, which keeps the
    // adapter alive until the check ends. Without an adapter nothing is checked, and grant() takes
    // the reason from the target itself.
    if (const auto* adapter = std::get_if<std::shared_ptr<const PromptAdapter>>(&open.target)) {
        const QFuture<std::optional<PromptBlock>> checking
            = runInBackground([adapter = *adapter] { return adapter->check(); });
        const auto waitForChecking = awaitFuture(checking, this);
        open.checked = co_await waitForChecking;
    }

    open.token.clear();
    if (!open.sessionId) {
        // The generation decides only whether something is sent. The conversation is returned
        // either way, and the caller makes its own check before storing it.
        if (generation == m_generation)
            sendError(open.id, QStringLiteral("no_transcript"));
        co_return open;
    }
    const QFuture<std::optional<QString>> locating = locate(*open.sessionId);
    const auto waitForLocating = awaitFuture(locating, this);
    const std::optional<QString> path = co_await waitForLocating;
    if (!path) {
        if (generation == m_generation)
            sendError(open.id, QStringLiteral("no_transcript"));
        co_return open;
    }
    open.token = token(*open.sessionId);
    open.transcript = std::make_shared<TranscriptSessionActor>(*path);
    const std::shared_ptr<TranscriptSessionActor> transcript = open.transcript;

    // The phone holds a token, not a session id, so tokens are compared. When the actor has no
    // answer for that position, the code falls through to the full latest page; an answer goes out
    // without reset, as an addition to what the phone has.
    if (holding && holding->session == open.token) {
        const QFuture<std::optional<QList<RelayMessage::Entry>>> catching = transcript->added(holding->since);
        const auto waitForCatching = awaitFuture(catching, this);
        const std::optional<QList<RelayMessage::Entry>> added = co_await waitForCatching;
        if (added) {
            if (generation == m_generation && m_settings.mobileChatEnabled())
                sendHistory(open.id, open.token, *added, false);
            co_return open;
        }
    }
    const QFuture<TranscriptSession::Page> paging = transcript->latest();
    const auto waitForPaging = awaitFuture(paging, this);
    const TranscriptSession::Page page = co_await waitForPaging;
    if (generation == m_generation && m_settings.mobileChatEnabled())
        sendHistory(open.id, open.token, page.entries, true, page);
    co_return open;
}

void PhoneConversations::sendHistory(const QString& id, const QString& token, const QList<RelayMessage::Entry>& entries,
    bool reset, const std::optional<TranscriptSession::Page>& page, const std::optional<QString>& before)
{
    const QList<QList<RelayMessage::Entry>> batches = RelayMessage::batches(entries);
    // With three batches and reset set, the first carries reset, the third carries done, and the
    // third also carries older or start when a page was given. A catch-up has no page, so it says
    // nothing about older entries.
    for (qsizetype index = 0; index < batches.size(); ++index) {
        const bool last = index == batches.size() - 1;
        RelayMessage::History message;
        message.targetId = id;
        message.session = token;
        message.entries = batches[index];
        message.before = before;
        if (reset && index == 0)
            message.reset = true;
        message.done = last;
        // Only the last batch says where the page begins.
        if (last && page) {
            if (page->older)
                message.older = QString::number(*page->older);
            else
                message.start = true;
        }
        message.ts = m_environment.now();
        m_send(message);
    }
}

void PhoneConversations::close()
{
    // Moving the generation on makes every step still waiting discard its result, and loop 0 stops
    // the timer from arming again.
    ++m_generation;
    m_loop = 0;
    m_open.reset();
}

void PhoneConversations::settingsChanged()
{
    if (!m_open || m_settings.mobileChatEnabled())
        return;
    // The id is copied first because close() destroys the conversation it belongs to.
    const QString id = m_open->id;
    close();
    sendError(id, QStringLiteral("disabled"));
}

// ---- Telling the state -------------------------------------------------------

void PhoneConversations::tellState(const AgentRow& row, bool force)
{
    const std::optional<Change> change = changedState(row, force);
    if (change && m_open)
        sendDelta({}, *m_open, change->state, change->ask, std::nullopt);
}

std::optional<PhoneConversations::Change> PhoneConversations::changedState(const AgentRow& row, bool force)
{
    if (!m_open)
        return std::nullopt;
    // Must run while m_open is set: it compares with the state last told and also overwrites it. A
    // caller that gets a change has to send it, since the next call will treat it as already told.
    const ChatAccess access = live(row, *m_open);
    std::optional<AgentWait> wait;
    if (row.status == AgentStatus::waiting) {
        // A question tool call is recognised from the row alone. Otherwise the fresh reading is
        // preferred to the row's own, which may be older.
        if (row.toolCall && row.toolCall->tool == u"ask_question")
            wait = AgentWait::question;
        else if (m_open->fresh)
            wait = AgentWaits::assess(m_open->fresh->sessionRead(row), m_open->fresh->orca);
        else
            wait = AgentWaits::assess(row.sessionRead(), row.orcaState());
    }
    const std::optional<RelayMessage::PendingAsk> ask = m_ask(m_open->member);
    const SnapshotBuilder::Approval approval
        = SnapshotBuilder::approval(row, wait, m_settings.mobileRepliesEnabled());

    State state;
    state.status = RelayMessage::Agent::shownStatus(phoneName(access.status.value_or(row.status)), ask.has_value());
    state.canPrompt = access.canPrompt;
    state.block = access.block;
    state.canApprove = approval.canApprove;
    if (approval.asks)
        state.asks = agentAskFromRaw(*approval.asks);
    state.ask = ask;
    if (!force && m_open->told == state)
        return std::nullopt;

    // The ask is compared apart from the rest of the state. Told A and now B sends B, told A and
    // now none sends a clearing update, and A both times sends no ask update even when force is
    // set.
    const std::optional<RelayMessage::PendingAsk> before
        = m_open->told ? m_open->told->ask : std::optional<RelayMessage::PendingAsk>();
    Change change {state, std::nullopt};
    if (ask && ask != before)
        change.ask = RelayMessage::AskUpdate {ask};
    else if (!ask && before)
        change.ask = RelayMessage::AskUpdate::cleared();
    m_open->told = std::move(state);
    return change;
}

void PhoneConversations::sendDelta(const QList<RelayMessage::Entry>& entries, const Open& open,
    const std::optional<State>& state, const std::optional<RelayMessage::AskUpdate>& ask,
    const std::optional<QList<RelayMessage::Subagent>>& subagents)
{
    RelayMessage::Delta delta;
    delta.targetId = open.id;
    delta.session = open.token;
    delta.entries = entries;
    delta.ts = m_environment.now();
    // Without a state the status and permission fields stay unset, so a delta can carry only
    // entries or only subagents.
    if (state) {
        delta.status = state->status;
        delta.canPrompt = state->canPrompt;
        if (state->block)
            delta.promptBlock = rawValue(*state->block);
        delta.canReply = state->canReply;
        delta.canApprove = state->canApprove;
        if (state->asks)
            delta.asks = rawValue(*state->asks);
    }
    delta.subagents = subagents;
    delta.ask = ask;
    // A held ask too large for one frame is shortened until it fits.
    m_send(delta.fitted(&HookAsk::shortened));
}

// ---- The poll loop -----------------------------------------------------------

void PhoneConversations::arm(quint64 loop)
{
    // The timer is single-shot and armed again only after look() has ended, so looks of one loop
    // never overlap, however slow a read is. If close() ran during the look, m_loop is 0 and the
    // chain ends.
    QTimer::singleShot(m_environment.tick, Qt::PreciseTimer, this, [guard = QPointer(this), loop] {
        if (!guard || guard->m_loop != loop)
            return;
        // The next look is armed once this one ended, however it ended.
        guard->look().then([guard, loop](const std::monostate*) {
            if (guard && guard->m_loop == loop)
                guard->arm(loop);
        });
    });
}

bool PhoneConversations::isTime(Open& open) const
{
    // Writes the time into the caller's copy; look() keeps it by storing that copy at its end.
    // With the default 2000 ms, a call 1900 ms after the last look is refused and one after 2000
    // ms passes.
    const Clock::time_point now = Clock::now();
    if (open.lookedAt && now - *open.lookedAt < m_environment.screenEvery)
        return false;
    open.lookedAt = now;
    return true;
}

Task<void> PhoneConversations::look()
{
    if (!m_open)
        co_return;
    // Works on a copy because m_open may be reset or replaced at any wait below, and because the
    // id is still needed after close().
    Open open = *m_open;
    const quint64 generation = m_generation;
    if (!m_settings.mobileChatEnabled()) {
        close();
        sendError(open.id, QStringLiteral("disabled"));
        onAccessChange();
        co_return;
    }
    std::optional<AgentRow> found;
    // The agent is searched by its process key, not by the phone's id, so the loop stays with the
    // process it began with.
    for (const AgentRow& row : m_monitor.agents()) {
        if (row.member() == open.member) {
            found = row;
            break;
        }
    }
    if (!found || found->kind != AgentKind::claude) {
        close();
        sendError(open.id, QStringLiteral("unknown_agent"));
        co_return;
    }
    const AgentRow row = *found;

    const QFuture<FreshState> reading = readFresh(row);
    const auto waitForReading = awaitFuture(reading, this);
    open.fresh = co_await waitForReading;

    // The same process can move to another session. The old transcript no longer applies then, so
    // everything is loaded again under the new token.
    if (row.claudeSessionId() != open.sessionId) {
        const Task<void> restarting = restart(std::move(open), row, generation);
        co_await restarting;
        co_return;
    }

    QList<RelayMessage::Entry> entries;
    std::optional<QList<RelayMessage::Subagent>> subagents;
    // With a transcript each look polls it. Without one, looks are held to screenEvery: first the
    // file is searched for again, and only while it is still absent is the screen read.
    if (const std::shared_ptr<TranscriptSessionActor> transcript = open.transcript) {
        const QFuture<TranscriptSession::Update> polling = transcript->poll();
        const auto waitForPolling = awaitFuture(polling, this);
        const TranscriptSession::Update update = co_await waitForPolling;
        // A reset from the transcript means its new entries cannot simply be appended, so the
        // conversation is reloaded.
        if (update.kind == TranscriptSession::Update::Kind::reset) {
            const Task<void> restarting = restart(std::move(open), row, generation);
            co_await restarting;
            co_return;
        }
        entries = update.entries;
        const QFuture<std::optional<QList<RelayMessage::Subagent>>> working = transcript->working();
        const auto waitForWorking = awaitFuture(working, this);
        subagents = co_await waitForWorking;
    } else if (isTime(open)) {
        if (open.sessionId) {
            const QFuture<std::optional<QString>> locating = locate(*open.sessionId);
            const auto waitForLocating = awaitFuture(locating, this);
            const std::optional<QString> path = co_await waitForLocating;
            if (path) {
                const Task<void> restarting = restart(std::move(open), row, generation);
                co_await restarting;
                co_return;
            }
        }
        const Task<std::optional<QString>> reading = readScreen(open, generation);
        // No value means unchanged, unreadable or outdated, so the screen text last sent is kept
        // for the next comparison.
        if (const std::optional<QString> screen = co_await reading)
            open.screen = screen;
    }

    // A change of generation means the conversation was closed or replaced during the reads. If
    // only chat was switched off, the next look ends it and sends the error.
    if (generation != m_generation || !m_settings.mobileChatEnabled() || !m_open)
        co_return;
    // The state last told stays the stored one's: only telling changes it.
    open.told = m_open->told;
    m_open = open;
    if (entries.isEmpty()) {
        tellState(row, false);
    } else {
        // A changed ask goes out ahead of the entries in a delta of its own, state included.
        // Otherwise the state rides on the first batch: with three batches and a changed status,
        // only the first names it.
        std::optional<Change> change = changedState(row, false);
        if (change && change->ask) {
            sendDelta({}, open, change->state, change->ask, std::nullopt);
            change.reset();
        }
        const QList<QList<RelayMessage::Entry>> batches = RelayMessage::batches(entries);
        for (qsizetype index = 0; index < batches.size(); ++index) {
            std::optional<State> state;
            if (index == 0 && change)
                state = change->state;
            sendDelta(batches[index], open, state, std::nullopt, std::nullopt);
        }
    }
    if (subagents)
        sendDelta({}, open, std::nullopt, std::nullopt, subagents);
}

Task<void> PhoneConversations::restart(Open open, AgentRow row, quint64 generation)
{
    // The generation is not moved on here, so the poll loop and its number carry on through a
    // reload. With chat switched off the old conversation stays stored, and the next look closes
    // it.
    if (generation != m_generation || !m_settings.mobileChatEnabled())
        co_return;
    // Saved before the move, because start() clears what was told.
    const std::optional<RelayMessage::PendingAsk> toldAsk = open.told ? open.told->ask : std::nullopt;
    // Passes no holding, so the latest page is sent with reset instead of being added to what the
    // phone has.
    const Task<Open> loading = start(std::move(open), row, std::nullopt, generation);
    const Open loaded = co_await loading;
    if (generation != m_generation)
        co_return;
    m_open = loaded;
    // The state is told afresh after the reload, an ask still held among it;
    // one told before and gone since is said to be gone, or the phone would
    // keep showing it.
    if (toldAsk && !m_ask(loaded.member)) {
        // Pretends that only the ask had been told, so changedState() finds it gone and adds the
        // clearing update to the forced state.
        State before;
        before.ask = toldAsk;
        m_open->told = before;
    }
    tellState(row, true);
}

Task<std::optional<QString>> PhoneConversations::readScreen(Open open, quint64 generation)
{
    const auto* adapter = std::get_if<std::shared_ptr<const PromptAdapter>>(&open.target);
    if (!adapter)
        co_return std::nullopt;
    const QFuture<std::optional<QString>> reading = runInBackground([adapter = *adapter] { return adapter->screen(); });
    const auto waitForReading = awaitFuture(reading, this);
    const std::optional<QString> text = co_await waitForReading;
    if (!text || generation != m_generation || !m_settings.mobileChatEnabled())
        co_return std::nullopt;
    const RelayMessage::Screen screen = RelayMessage::Screen::make(open.id, *text, m_environment.now());
    // Compares the text as Screen::make left it, which is also what gets returned and stored, so
    // both sides went through the same treatment.
    if (screen.text == open.screen)
        co_return std::nullopt;
    m_send(screen);
    co_return screen.text;
}

// ---- History pages and skills ----------------------------------------------

Task<void> PhoneConversations::history(RelayMessage::GetHistory request)
{
    if (!m_settings.mobileChatEnabled()) {
        sendError(request.targetId, QStringLiteral("disabled"), true);
        co_return;
    }
    // m_open is also empty while a subscribe is loading, so a page asked for that early is
    // answered with unknown_agent.
    if (!m_open) {
        sendError(request.targetId, QStringLiteral("unknown_agent"), true);
        co_return;
    }
    const std::optional<quint64> before = request.cursor();
    if (m_open->id != request.targetId || !m_open->transcript || !before) {
        sendError(request.targetId, QStringLiteral("no_transcript"), true);
        co_return;
    }
    const quint64 generation = m_generation;
    const QString token = m_open->token;
    // The actor is held for the read: a close meanwhile drops only our copy.
    const std::shared_ptr<TranscriptSessionActor> transcript = m_open->transcript;
    const QFuture<TranscriptSession::Page> paging = transcript->page(*before);
    const auto waitForPaging = awaitFuture(paging, this);
    const TranscriptSession::Page page = co_await waitForPaging;
    // The token is compared as well as the generation, because restart() can switch to another
    // session without moving the generation on; a page of the former session must not go out then.
    if (generation != m_generation || !m_settings.mobileChatEnabled() || !m_open || m_open->token != token)
        co_return;

    // Sent without reset, and with the request's own position in each batch.
    sendHistory(m_open->id, token, page.entries, false, page, request.before);
}

Task<void> PhoneConversations::skills(RelayMessage::GetSkills request)
{
    // Unlike history(), a request that does not fit the open conversation gets no error, only
    // silence.
    if (!m_settings.mobileChatEnabled() || !m_open || m_open->id != request.targetId)
        co_return;
    const std::optional<AgentRow> row = m_agent(request.targetId);
    if (!row)
        co_return;
    // The lister and the folder are copied into the task, so the background thread does not reach
    // into m_environment or the row.
    const QFuture<QList<RelayMessage::Skill>> reading
        = runInBackground([list = m_environment.skills, cwd = row->cwd()] { return list(cwd); });
    const auto waitForReading = awaitFuture(reading, this);
    const QList<RelayMessage::Skill> items = co_await waitForReading;
    m_send(RelayMessage::Skills::fitted(request.targetId, items));
}

} // namespace pomarel
