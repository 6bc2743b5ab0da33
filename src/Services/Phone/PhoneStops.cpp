/*
 * Handles the phone's request to stop a process that holds ports. handle() turns the phone's id
 * into a process key, finds the monitor's row for it and has the validator judge the request, then
 * stopFromPhone() checks the live process and asks the monitor to kill it. An empty error means
 * success all the way through, and a snapshot follows whatever the result.
 */
#include "Services/Phone/PhoneStops.h"

#include "Platform/ProcessHandle.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Monitor/PortMonitor.h"

#include <QStringList>

namespace pomarel {

PhoneStops::PhoneStops(MobileBridge& bridge, PortMonitor& monitor, AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_monitor(monitor)
    , m_settings(settings)
{ }

QString PhoneStops::label(const PortRow& row)
{
    QStringList ports;
    for (const qint64 port : row.ports)
        ports.append(QLatin1Char(':') + QString::number(port));
    return row.name + QLatin1Char(' ') + ports.join(QLatin1String(", "));
}

Task<void> PhoneStops::handle(RelayMessage::Stop stop)
{
    std::optional<PortRow> row;
    if (const std::optional<ProcessKey> key = m_bridge.portIds().key(stop.targetId)) {
        for (const PortRow& candidate : m_monitor.rows()) {
            // Pid and start second must both match, so a new process that reuses the pid isn't
            // taken for the old one. Without a match the row stays empty and the validator
            // decides.
            if (candidate.pid == key->pid && candidate.startSec == key->startSec) {
                row = candidate;
                break;
            }
        }
    }
    const auto checked = m_bridge.stopValidator().validate(stop, row, m_settings.mobileStopsEnabled(), now());
    if (const auto* refusal = std::get_if<StopRefusal>(&checked)) {
        m_bridge.send(RelayMessage::ReplyResult {stop.requestId, false, rawValue(*refusal)});
    } else {
        // A copy is kept because the monitor's rows may change while the stop is awaited.
        const PortRow target = std::get<PortRow>(checked);
        const Task<std::optional<QString>> stopping = stopFromPhone(m_monitor, target, this);
        const std::optional<QString> error = co_await stopping;
        const QString what = label(target);
        if (error)
            m_bridge.postAlert(UserAlert {tr("Phone couldn't stop %1").arg(what), *error, {}, false, false});
        else
            m_bridge.postAlert(
                UserAlert {tr("Phone stopped %1").arg(what), target.project.value_or(QString()), {}, false, false});
        m_bridge.send(RelayMessage::ReplyResult {stop.requestId, !error, error});
    }
    // Refused or not, the phone gets the port list as it is now.
    sendSnapshot();
}

Task<std::optional<QString>> PhoneStops::stopFromPhone(PortMonitor& monitor, PortRow row, QObject* context)
{
    // Without a start second the process can't be told from a later one with the same pid, so
    // nothing is stopped.
    if (!row.startSec)
        co_return QStringLiteral("gone");
    // The pid must still name the process the phone saw.
    const std::optional<ProcessHandle> process = ProcessHandle::open(row.pid);
    // Ticks are finer than seconds and tell apart two processes that had the same pid within one
    // second. They are compared only when the row has them.
    if (!process || process->startSec() != *row.startSec
        || (row.startTicks && process->startTicks() != *row.startTicks))
        co_return QStringLiteral("gone");
    const Task<> killing = awaitFuture(monitor.kill(row, false, false), context);
    co_await killing;
    // The outcome is read from the monitor once the kill has finished. No state, or one still
    // terminating, counts as success.
    const std::optional<KillState> state = monitor.killState(row);
    if (!state || state->kind == KillState::Kind::Terminating)
        co_return std::nullopt;
    if (state->kind == KillState::Kind::NeedsForce)
        co_return QStringLiteral("still_running");
    co_return state->text;
}

} // namespace pomarel
