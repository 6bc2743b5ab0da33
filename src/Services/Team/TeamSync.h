#pragma once

#include "Model/Team.h"
#include "Platform/Calendar.h"
#include "Services/Account/AccountTransport.h"
#include "Services/Settings/ServerHostSetting.h"
#include "Services/Team/ActivityTracker.h"
#include "Services/Team/TeamAPI.h"
#include "Services/Team/TeamStatsPayload.h"
#include "Services/Usage/UsageHistoryStore.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;
struct UsageSnapshot;

// Shares the day's totals with the team the user chose: today's record at
// most every 15 minutes and only when it changed, a finished day's final
// record once the day is over (kept, across restarts, until the server took
// it), and a delete of everything shared when sharing is turned off. Owns no
// timer: tick() runs after every usage refresh. Lives on the main thread.
class TeamSync : public QObject {
    Q_OBJECT

public:
    struct Account {
        std::function<QList<Team>()> teams;
        std::function<std::optional<QString>()> token;
        // The server refused `token`.
        std::function<void(const QString& token)> onUnauthorized;
    };

    struct Environment {
        ServerHostSetting::Provider host;
        std::function<Calendar()> calendar;
        // Where the last shared record and a final record still to send are
        // kept between runs.
        QString stateFile;

        static Environment live();
    };

    // Today's record goes out at most this often; failures wait at least as
    // long (or as long as the server asks, up to maxRetryAfterSec).
    static constexpr qint64 spacingSec = 900;
    static constexpr qint64 maxRetryAfterSec = 86400;

    TeamSync(AppSettings& settings, UsageHistoryStore history, Account account, Environment environment,
        QObject* parent = nullptr);

    // The team shown as chosen: the stored choice (nothing while the account
    // does not list it), else the first active team.
    std::optional<Team> selectedTeam() const;
    void select(const Team& team);
    // Turns sharing on (with the team shown as chosen) or off; off deletes
    // what was shared, after an upload under way has ended.
    void setSharing(bool on);

    // After each usage refresh: today's usage (nothing before the first
    // read), the seconds agents waited today and today's activity.
    void tick(const UsageSnapshot* usage, double waitedSec, const ActivityTracker& activity, const QDateTime& now);

    const std::optional<QDateTime>& lastUpload() const { return m_lastUpload; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool isWorking() const { return m_isWorking; }
    bool isTicking() const { return m_ticking; }

    AccountTransport& transport() { return *m_transport; }

Q_SIGNALS:
    void lastUploadChanged();
    void lastErrorChanged();
    void isWorkingChanged(bool working);

private:
    struct Call {
        Team team;
        ServerHost host;
        QString token;
        QDateTime now;
    };

    // The chosen team while the account has it: the only team shared with.
    std::optional<Team> sharingTeam() const;
    // Whether a call made for `call` may still go on: sharing on, the same
    // team chosen, no delete waiting.
    bool stillSharing(const Call& call) const;
    void send(const TeamStatsPayload& payload, const Call& call, std::function<void(bool sent)> then);
    void sendToday(const TeamStatsPayload& payload, const Call& call);
    void endTick();
    void deleteShared();
    void failed(const AccountError& error, const Call& call);
    QString message(const AccountError& error) const;

    void loadState();
    void saveState() const;

    void setLastUpload(std::optional<QDateTime> at);
    void setLastError(std::optional<QString> error);
    void setWorking(bool working);

    AppSettings& m_settings;
    UsageHistoryStore m_history;
    Account m_account;
    Environment m_environment;
    AccountTransport* m_transport;
    TeamAPI m_api;

    std::optional<QDateTime> m_lastUpload;
    std::optional<QString> m_lastError;
    bool m_isWorking = false;
    bool m_ticking = false;
    bool m_deleteAfterTick = false;

    std::optional<TeamStatsPayload> m_lastSent;
    std::optional<QDateTime> m_lastSentAt;
    std::optional<QString> m_lastSentTeamID;
    // The final record of a finished day, until the server has it.
    std::optional<TeamStatsPayload> m_pendingFinal;
    // No upload before this after a failure.
    std::optional<QDateTime> m_retryAt;
};

} // namespace pomarel
