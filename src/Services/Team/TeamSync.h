#pragma once

#include "Services/Team/ActivityTracker.h"
#include "Services/UsageHistoryStore.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;
struct UsageSnapshot;

// Shares the day's totals with the account's teams. Lives on the main thread.
class TeamSync : public QObject {
    Q_OBJECT

public:
    struct Account {
        std::function<QStringList()> teams;
        std::function<std::optional<QString>()> token;
        std::function<void()> onUnauthorized;
    };

    TeamSync(AppSettings& settings, UsageHistoryStore history, Account account, QObject* parent = nullptr);

    // Called after each usage refresh with today's usage, the seconds agents
    // waited today and today's activity; uploads when due.
    void tick(const UsageSnapshot& usage, double waitedSec, const ActivityTracker& activity, const QDateTime& now);

private:
    AppSettings& m_settings;
    UsageHistoryStore m_history;
    Account m_account;
};

} // namespace pomarel
