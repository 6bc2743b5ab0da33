#pragma once

#include "Platform/Calendar.h"
#include "Platform/Task.h"
#include "Services/Phone/RequestGate.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QObject>
#include <functional>

namespace pomarel {

class AppSettings;
class PortMonitor;

// Answers the phone's requests for usage history: the day files of the
// requested range with today's figures taken live from the monitor, arranged
// as the history window arranges them, in one answer that fits a frame, or
// one refusal code.
class PhoneUsage : public QObject {
    Q_OBJECT

public:
    struct Environment {
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Called on the main thread once an answer is computed, before the
        // switch is read again and the answer sent.
        std::function<void()> afterCompute = [] {};
    };

    PhoneUsage(PortMonitor& monitor, AppSettings& settings, Environment environment,
        std::function<void(const RelayMessage&)> send, QObject* parent = nullptr);

    // Sends exactly one usageHistory message for `request`.
    Task<void> answer(RelayMessage::GetUsageHistory request);

private:
    void refuse(const RelayMessage::GetUsageHistory& request, const QString& code);

    PortMonitor& m_monitor;
    AppSettings& m_settings;
    Environment m_environment;
    std::function<void(const RelayMessage&)> m_send;
    // Per range: 5 s apart, at most 10 a minute.
    RequestGate m_gate {5, 10};
};

} // namespace pomarel
