#pragma once

#include "Model/PortRow.h"
#include "Platform/Task.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;
class MobileBridge;
class PortMonitor;

// Stops a dev server's process at the phone's request: resolves the phone's
// id of the port process, passes the switch and the stop gate, stops it the
// way the panel's ordinary stop does (never forced, never the whole group),
// tells the user, answers the phone once, then has a fresh snapshot sent.
class PhoneStops : public QObject {
    Q_OBJECT

public:
    PhoneStops(MobileBridge& bridge, PortMonitor& monitor, AppSettings& settings, QObject* parent = nullptr);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Sends the phone a fresh snapshot; called after every stop's result.
    std::function<void()> sendSnapshot = [] {};

    // Answers `stop` with one replyResult.
    Task<void> handle(RelayMessage::Stop stop);

    // Stops the process of `row` if it is still the one the row showed:
    // nothing when it ended or is ending, "gone" when it is no longer that
    // process, "still_running" when it ignored the stop, or why the stop
    // failed.
    static Task<std::optional<QString>> stopFromPhone(PortMonitor& monitor, PortRow row, QObject* context);

    // "node :3000, :3001"
    static QString label(const PortRow& row);

private:
    MobileBridge& m_bridge;
    PortMonitor& m_monitor;
    AppSettings& m_settings;
};

} // namespace pomarel
