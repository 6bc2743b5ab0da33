/*
 * Answers the phone's request for usage history. answer() runs the cheap checks first (switch,
 * range, request gate, rate), then gathers today's figures and a copy of the store on the calling
 * thread. A worker builds the history model from those copies, and the result is sent only if the
 * switch is still on. Each refusal goes through refuse(), so a request ends in one message either
 * way.
 */
#include "Services/Phone/PhoneUsage.h"

#include "Model/DayKey.h"
#include "Model/HistoryAxis.h"
#include "Model/HistoryModel.h"
#include "Model/HistoryRange.h"
#include "Model/UsageHistoryPhone.h"
#include "Platform/BackgroundTask.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"

namespace pomarel {

namespace {

double seconds(const QDateTime& time)
{
    // Keeps the milliseconds as a fraction: 1500 ms gives 1.5.
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

PhoneUsage::PhoneUsage(PortMonitor& monitor, AppSettings& settings, Environment environment,
    std::function<void(const RelayMessage&)> send, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_send(std::move(send))
{ }

void PhoneUsage::refuse(const RelayMessage::GetUsageHistory& request, const QString& code)
{
    // The request's id and days are echoed, so the phone can match a refusal to what it asked.
    m_send(RelayMessage::UsageHistory::refusal(request.requestId, request.days, code, seconds(m_environment.now())));
}

Task<void> PhoneUsage::answer(RelayMessage::GetUsageHistory request)
{
    if (!m_settings.mobileUsageEnabled()) {
        refuse(request, QStringLiteral("history_off"));
        co_return;
    }
    // Checked before the gate: a request for a range that does not exist
    // leaves its id free.
    const std::optional<HistoryRange> range
        = request.days == int(request.days) ? HistoryRanges::fromDays(int(request.days)) : std::nullopt;
    // A days value that changes when converted to int has no range, so an oversized number can't
    // pass for a small one.
    if (!range) {
        refuse(request, QStringLiteral("invalid_range"));
        co_return;
    }
    const QDateTime now = m_environment.now();
    // This comes before the rate count, so a duplicate or stale request isn't counted.
    if (const auto refusal = m_gate.admit(request.requestId, request.ts, now)) {
        refuse(request,
            *refusal == RequestGate::Refusal::duplicate ? QStringLiteral("duplicate") : QStringLiteral("stale"));
        co_return;
    }
    // Requests are counted under their days, so 7 and 30 use separate keys.
    if (m_gate.count(QString::number(request.days), now)) {
        refuse(request, QStringLiteral("rate_limited"));
        co_return;
    }
    const Calendar calendar = m_environment.calendar();
    const QList<QDateTime> axis = HistoryAxis::days(*range, now, calendar);
    // first() and last() below need at least one day.
    if (axis.isEmpty()) {
        refuse(request, QStringLiteral("invalid_range"));
        co_return;
    }
    QStringList keys;
    for (const QDateTime& day : DayKey::days(axis.first(), axis.last(), calendar))
        keys.append(calendar.dayKey(day));
    const QString todayKey = calendar.dayKey(axis.last());

    // Today's figures are the monitor's while they are today's: a usage
    // snapshot taken before midnight stays the previous day's.
    std::optional<DayAggregate> live;
    if (const auto usage = m_monitor.usage(); usage && usage->day == todayKey) {
        QList<DayAggregate::Wait> waits;
        for (const WaitTotal& wait : m_monitor.waits().today)
            waits.append({wait.label, wait.seconds});
        live = DayAggregate(todayKey, usage->byKey, waits, false);
    }
    const UsageHistoryStore store = m_monitor.history();
    const QString requestId = request.requestId;
    const double ts = seconds(now);
    // The worker gets copies and never touches the monitor. The one captured time serves the axis,
    // the model and the timestamp, so they agree even if midnight passes meanwhile.
    const QFuture<RelayMessage::UsageHistory> computing
        = runInBackground([store, keys, todayKey, live, range = *range, now, calendar, requestId, ts] {
              QList<DayAggregate> records = store.records(keys);
              if (live) {
                  // The stored record for today makes way for the live one, so the day isn't
                  // counted twice. Without live figures the stored record stays.
                  records.removeIf([&](const DayAggregate& record) { return record.day == todayKey; });
                  records.append(*live);
              }
              const HistoryModel model = HistoryModel::build(records, range, now, QString(), calendar);
              return UsageHistoryPhone::answer(requestId, model, calendar, ts);
          });
    const auto waitForComputing = awaitFuture(computing, this);
    const RelayMessage::UsageHistory computed = co_await waitForComputing;
    // Runs before the switch is read again, so a change made in this callback is still seen.
    m_environment.afterCompute();
    // Switched off while it was computed: the figures stay here.
    if (!m_settings.mobileUsageEnabled()) {
        refuse(request, QStringLiteral("history_off"));
        co_return;
    }
    m_send(computed);
}

} // namespace pomarel
