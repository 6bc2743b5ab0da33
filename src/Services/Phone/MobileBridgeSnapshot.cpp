// The phone's whole picture: built from the monitor's rows, the held asks and
// the user's switches, fitted into one frame and sent; on request, after
// changes, and through snapshotSoon() at most once a quiet period, with
// every change it was told of.
#include "Services/Phone/MobileBridge.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Phone/SnapshotBuilder.h"
#include "Services/Monitor/PortMonitor.h"

#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcPhone)

namespace pomarel {

Task<> MobileBridge::sleep(std::chrono::milliseconds duration)
{
    TaskCompletion<> done;
    QTimer::singleShot(duration, Qt::PreciseTimer, this, [done] { done.complete(); });
    return done.task();
}

std::optional<AgentRow> MobileBridge::listedRow(const AgentController::Member& agent) const
{
    for (const AgentRow& row : m_monitor.agents()) {
        if (row.member() == agent)
            return row;
    }
    return std::nullopt;
}

Task<> MobileBridge::sendSnapshot()
{
    return sendSnapshot(false);
}

Task<> MobileBridge::sendSnapshot(bool onlyChanged)
{
    if (m_settings.mobileTaskTitlesEnabled()) {
        const Task<> refreshing = awaitFuture(m_monitor.refreshTaskTitlesForPhone(), this);
        co_await refreshing;
    }

    SnapshotBuilder::Inputs in;
    in.ports = m_monitor.rows();
    // One reading of the agents serves the whole snapshot, whatever changes
    // while their waits are read.
    in.agents = m_monitor.agents();
    for (const AgentRow& row : std::as_const(in.agents)) {
        if (row.status == AgentStatus::waiting) {
            const Task<AgentWait> probing = awaitFuture(m_env.probe.wait(row), this);
            in.freshWaits.insert(row.member(), co_await probing);
        }
    }
    in.waits = m_monitor.waits();
    in.usage = m_monitor.usage();
    in.switches = {m_settings.mobileRepliesEnabled(), m_settings.mobileTaskTitlesEnabled(),
        m_settings.mobileChatEnabled(), m_settings.mobilePromptsEnabled(), m_settings.mobileUsageEnabled(),
        m_settings.mobileStopsEnabled()};
    in.ts = double(m_env.now().toMSecsSinceEpoch()) / 1000.0;
    in.heldAsk = [this](const AgentController::Member& agent) { return currentAsk(agent); };
    in.access = access;

    const SnapshotBuilder::Fitted fitted
        = SnapshotBuilder::fitting(SnapshotBuilder::build(in, m_ids, m_portIDs), SnapshotBuilder::queuedWaits(in));
    if (fitted.agentsDropped > 0)
        qCWarning(lcPhone) << "snapshot too large for one frame: sent without titles, branches and its last"
                           << fitted.agentsDropped << "of" << in.agents.size() << "agents";
    else if (fitted.namesDropped)
        qCWarning(lcPhone) << "snapshot too large for one frame: sent without titles and branches";
    // The phone already shows a picture that differs only in its time.
    RelayMessage::Snapshot picture = fitted.snapshot;
    picture.ts = 0;
    if (onlyChanged && picture == m_lastPicture)
        co_return;
    m_lastPicture = std::move(picture);
    send(fitted.snapshot);
}

void MobileBridge::snapshotSoon()
{
    if (m_snapshotSoonBusy) {
        // Told at the end of the quiet period rather than dropped.
        m_snapshotSoonAgain = true;
        return;
    }
    m_snapshotSoonBusy = true;
    runSnapshotSoon();
}

Task<> MobileBridge::runSnapshotSoon()
{
    do {
        m_snapshotSoonAgain = false;
        const Task<> sending = sendSnapshot(true);
        co_await sending;
        const Task<> quiet = sleep(m_env.snapshotQuiet);
        co_await quiet;
    } while (m_snapshotSoonAgain);
    m_snapshotSoonBusy = false;
}

} // namespace pomarel
