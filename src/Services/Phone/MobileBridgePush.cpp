// Pushes: small sealed events the relay turns into notifications on the
// phone, for an agent that finished or waits and for a newly held ask. They
// go through the relay's push endpoint, one after another, so that they
// arrive in the order of their counters.
#include "Services/Phone/MobileBridge.h"

#include "Platform/BackgroundTask.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Phone/NotificationText.h"
#include "Services/Phone/SnapshotBuilder.h"
#include "Services/Monitor/PortMonitor.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPhone)

namespace pomarel {

namespace {

// What a held ask asks, as an event says it: nothing for a permission.
std::optional<QString> asksOf(const RelayMessage::PendingAsk& ask)
{
    if (ask.kind == RelayMessage::PendingAsk::Kind::permission)
        return std::nullopt;
    return RelayMessage::kindName(ask.kind);
}

} // namespace

bool MobileBridge::quietAfterAsk(const AgentController::Member& agent) const
{
    const auto pushed = m_askPushed.constFind(agent);
    return pushed != m_askPushed.constEnd()
        && m_env.now() < pushed->addMSecs(qint64(m_env.askPushQuiet.count()));
}

void MobileBridge::forward(const AgentEventCenter::Notice& notice)
{
    if (!usablePhone())
        return;
    if (notice.kind == AgentEventKind::input && quietAfterAsk(notice.agent))
        return;
    forwardNotice(notice, listedRow(notice.agent));
}

Task<> MobileBridge::forwardNotice(AgentEventCenter::Notice notice, std::optional<AgentRow> row)
{
    const bool waiting = notice.kind == AgentEventKind::input;
    std::optional<AgentWait> wait;
    if (waiting && row) {
        // A dialog on the agent's screen becomes a held ask now, and is
        // pushed as such.
        if (offersAsks()) {
            const Task<> looking = awaitFuture(m_terminalAsks->look(*row, true), this);
            co_await looking;
        }
        if (quietAfterAsk(notice.agent))
            co_return;
        // The session file may say only a moment later what the agent waits for.
        const Task<AgentWait> probing = awaitFuture(m_env.probe.wait(*row), this);
        wait = co_await probing;
        const bool rereads = row->status != AgentStatus::waiting
            && (row->kind == AgentKind::claude || row->kind == AgentKind::codex);
        for (int tries = 0; rereads && *wait == AgentWait::unconfirmed && tries < m_env.eventTries; ++tries) {
            const Task<> pause = sleep(m_env.eventRetry);
            co_await pause;
            const Task<AgentWait> reprobing = awaitFuture(m_env.probe.wait(*row), this);
            wait = co_await reprobing;
        }
    }

    RelayMessage::Event event;
    event.kind = waiting ? QStringLiteral("waiting") : QStringLiteral("finished");
    event.id = m_ids.id(notice.agent);
    event.label = notice.title;
    event.ts = double(m_env.now().toMSecsSinceEpoch()) / 1000.0;
    if (row) {
        const SnapshotBuilder::Approval approval
            = SnapshotBuilder::approval(*row, wait, m_settings.mobileRepliesEnabled());
        event.canApprove = approval.canApprove;
        event.asks = approval.asks;
    }
    const std::optional<RelayMessage::PendingAsk> held = waiting ? currentAsk(notice.agent) : std::nullopt;
    if (held) {
        event.askId = held->isTruncated() ? std::nullopt : std::optional(held->askId);
        event.canApprove = false;
        event.asks = asksOf(*held);
    }
    if (m_settings.mobileNotificationDetails() && row) {
        event.title = NotificationText::title(*row, m_settings.mobileTaskTitlesEnabled());
        const std::optional<QString> question = row->toolCall ? row->toolCall->question() : std::nullopt;
        if (held) {
            event.detail = NotificationText::detail(*held);
        } else if (waiting && question) {
            event.detail = NotificationText::line(*question, NotificationText::detailScalars);
        } else if (!waiting && row->claudeSessionId()) {
            const QFuture<std::optional<QString>> reading
                = runInBackground([locate = m_env.transcript, session = *row->claudeSessionId()] {
                      const std::optional<QString> transcript = locate ? locate(session) : std::nullopt;
                      return transcript ? NotificationText::lastReply(*transcript) : std::nullopt;
                  });
            const Task<std::optional<QString>> lastReply = awaitFuture(reading, this);
            event.detail = co_await lastReply;
        }
    }
    push(event);
}

void MobileBridge::askChanged(const AgentController::Member& agent, const std::optional<RelayMessage::PendingAsk>& ask)
{
    if (ask)
        pushAsk(*ask, agent);
    if (m_phoneOnline)
        sendSnapshot();
}

void MobileBridge::pushAsk(const RelayMessage::PendingAsk& ask, const AgentController::Member& agent)
{
    if (!usablePhone())
        return;
    const QDateTime now = m_env.now();
    m_askPushed.removeIf([this, &now](const auto& entry) {
        return entry.value().addMSecs(qint64(m_env.askPushQuiet.count())) <= now;
    });
    m_askPushed.insert(agent, now);

    const std::optional<AgentRow> row = listedRow(agent);
    RelayMessage::Event event;
    event.kind = QStringLiteral("waiting");
    event.id = m_ids.id(agent);
    event.label = row ? row->label() : QString();
    event.ts = double(now.toMSecsSinceEpoch()) / 1000.0;
    event.asks = asksOf(ask);
    if (m_settings.mobileNotificationDetails()) {
        if (row)
            event.title = NotificationText::title(*row, m_settings.mobileTaskTitlesEnabled());
        event.detail = NotificationText::detail(ask);
    }
    if (!ask.isTruncated())
        event.askId = ask.askId;
    push(event);
}

void MobileBridge::push(const RelayMessage::Event& event)
{
    // Too large: without its detail, then without its title, and when even
    // that is too much, with its label cut.
    std::optional<RelayMessage::Event> fitted = event.fitted();
    if (!fitted) {
        fitted = event;
        fitted->detail.reset();
        fitted->title.reset();
    }
    if (!usablePhone())
        return;
    m_pushQueue.append({std::move(*fitted), m_env.now()});
    if (m_pushQueue.size() > pushQueueLimit) {
        // Behind a relay this slow the oldest notices are the least useful.
        qCWarning(lcPhone) << "push queue full behind a slow relay: dropped the oldest push";
        m_pushQueue.removeFirst();
    }
    if (!m_pushing)
        drainPushes();
}

Task<> MobileBridge::drainPushes()
{
    // One push at a time, each sealed only when its turn comes: a push that
    // overtook one sealed before it would be refused by the phone.
    m_pushing = true;
    while (!m_pushQueue.isEmpty()) {
        const auto [event, queued] = m_pushQueue.takeFirst();
        PairedPhone* phone = usablePhone();
        if (!phone || !m_env.api) {
            m_pushQueue.clear();
            break;
        }
        const qint64 waited = queued.msecsTo(m_env.now());
        if (waited > m_env.pushMaxAge.count()) {
            qCWarning(lcPhone, "dropped a push that waited %lld s: the relay took too long for it to be of use",
                waited / 1000);
            continue;
        }
        const std::optional<QByteArray> body = RelayMessage(event).encoded();
        if (!body)
            continue;
        bool unmarked = false;
        const std::optional<QByteArray> frame = seal(*phone, FrameChannel::push, *body, &unmarked);
        if (unmarked) {
            // Its turn comes again once the channel's mark was raised.
            m_pushQueue.prepend({event, queued});
            writeMarks();
            break;
        }
        if (!frame)
            continue;
        const PairRecord record = phone->record();
        const Task<std::optional<RelayError>> pushing
            = awaitFuture(m_env.api->push(record.relayHost, record.pairID, record.macToken, *frame), this);
        const std::optional<RelayError> failure = co_await pushing;
        if (failure) {
            const QString sentence = message(*failure);
            setLastError(sentence);
            m_pushError = sentence;
        } else if (m_pushError) {
            // The relay takes pushes again: what a failed push said is over.
            if (m_lastError == m_pushError)
                clearLastError();
            m_pushError.reset();
        }
    }
    m_pushing = false;
}

} // namespace pomarel
