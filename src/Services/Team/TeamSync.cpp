/*
 * Keeps a team's copy of this computer's daily figures up to date while sharing is on. A tick()
 * that passes its checks builds today's record and, after a day change, first uploads the finished
 * day from history; sendToday() then leaves out figures that are unchanged or too soon after the
 * last. Answers arrive in callbacks, and m_ticking stays set until endTick(), which also starts a
 * delete asked for meanwhile. The last record sent, its team and a final record still to send are
 * kept in a state file, so a restart carries on from them.
 */
#include "Services/Team/TeamSync.h"

#include "Model/DayKey.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcTeam, "pomarel.team")

namespace pomarel {

TeamSync::Environment TeamSync::Environment::live()
{
    return Environment {
        ServerHostSetting::provider(),
        &Calendar::current,
        XdgPaths::appSupport() + QStringLiteral("/team-sync.json"),
    };
}

TeamSync::TeamSync(
    AppSettings& settings, UsageHistoryStore history, Account account, Environment environment, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_history(std::move(history))
    , m_account(std::move(account))
    , m_environment(std::move(environment))
    , m_transport(new AccountTransport(this))
    , m_api(*m_transport)
{
    // The times of the last upload and of the next retry are not restored, so neither delays the
    // first upload after a start.
    loadState();
}

std::optional<Team> TeamSync::selectedTeam() const
{
    // A choice the account no longer lists stands until the team is back;
    // nothing else is shown as chosen meanwhile.
    if (m_settings.teamSelectedID())
        return sharingTeam();
    for (const Team& team : m_account.teams()) {
        if (team.status == u"active")
            return team;
    }
    return std::nullopt;
}

// Gives the stored choice while the account lists it, whatever its status, and has no fallback;
// tick() sends nothing without it.
std::optional<Team> TeamSync::sharingTeam() const
{
    const std::optional<QString> chosen = m_settings.teamSelectedID();
    if (!chosen)
        return std::nullopt;
    for (const Team& team : m_account.teams()) {
        if (team.id == *chosen)
            return team;
    }
    return std::nullopt;
}

void TeamSync::select(const Team& team)
{
    m_settings.setTeamSelectedID(team.id);
}

void TeamSync::setSharing(bool on)
{
    if (on) {
        // Sharing goes only to a team the user saw chosen: the one shown is
        // made the stored choice, so it never moves to another on its own.
        if (!sharingTeam()) {
            if (const std::optional<Team> shown = selectedTeam())
                m_settings.setTeamSelectedID(shown->id);
        }
        m_settings.setTeamShareStats(true);
        return;
    }
    // Switched off before m_ticking is looked at, so an upload under way finds stillSharing()
    // false when it ends and today's record does not follow it.
    m_settings.setTeamShareStats(false);
    if (m_ticking) {
        // The delete follows the upload under way, so the server sees them
        // in that order.
        m_deleteAfterTick = true;
        return;
    }
    deleteShared();
}

void TeamSync::deleteShared()
{
    // What was shared went to the team of the last upload.
    std::optional<QString> teamID = m_lastSentTeamID;
    if (!teamID) {
        if (const std::optional<Team> team = selectedTeam())
            teamID = team->id;
    }
    const std::optional<ServerHost> host = m_environment.host();
    const std::optional<QString> token = m_account.token();
    if (!teamID || !host || !token)
        return;
    // Blocks tick() until the answer is in, so no upload overtakes the delete.
    setWorking(true);
    // Copied because the account may hold another token by the time the answer comes; the one
    // reported must be the one refused.
    const QString rejected = *token;
    m_api.deleteStats(*host, *teamID, *token, this, [this, rejected](std::optional<AccountError> error) {
        if (!error) {
            // With no last record, neither the equality test nor the spacing in sendToday() holds
            // back the first upload once sharing is on again.
            m_lastSent.reset();
            m_pendingFinal.reset();
            m_retryAt.reset();
            saveState();
            setLastUpload(std::nullopt);
            setLastError(std::nullopt);
        } else if (error->kind == AccountError::Kind::Unauthorized) {
            m_account.onUnauthorized(rejected);
        } else {
            setLastError(message(*error));
        }
        setWorking(false);
    });
}

// Asked between the two uploads of a tick, as the user may have acted while the first was under
// way. The waiting delete is tested too, which catches sharing turned off and on again in that
// time.
bool TeamSync::stillSharing(const Call& call) const
{
    const std::optional<Team> team = sharingTeam();
    return m_settings.teamShareStats() && !m_deleteAfterTick && team && team->id == call.team.id;
}

void TeamSync::tick(const UsageSnapshot* usage, double waitedSec, const ActivityTracker& activity, const QDateTime& now)
{
    // Sharing on without a stored choice (as settings carried over from
    // before the choice was stored have it): the page shows the first active
    // team as the one shared with, so that team becomes the stored choice and
    // what is sent is what the page says.
    if (m_settings.teamShareStats() && !m_settings.teamSelectedID()) {
        if (const std::optional<Team> shown = selectedTeam())
            m_settings.setTeamSelectedID(shown->id);
    }
    const std::optional<Team> team = sharingTeam();
    if (!team || !m_settings.teamShareStats() || m_isWorking || m_ticking)
        return;
    const std::optional<ServerHost> host = m_environment.host();
    if (!host)
        return;
    const std::optional<QString> token = m_account.token();
    if (!token)
        return;
    if (m_retryAt && now < *m_retryAt)
        return;
    // Every path from here must end in endTick(); one that missed it would block all later ticks
    // and leave a waiting delete undone.
    m_ticking = true;
    // Team, host, token and time are fixed here, so both uploads of this tick use the same ones
    // even if settings change in between.
    const Call call {*team, *host, *token, now};

    // For a new team the last record is forgotten, so an equal one is still sent to it, and a
    // final record meant for the former team does not go to this one.
    if (m_lastSentTeamID != team->id) {
        m_lastSent.reset();
        m_lastSentAt.reset();
        m_pendingFinal.reset();
        m_lastSentTeamID = team->id;
        saveState();
    }

    const QString today = DayKey::string(now, m_environment.calendar());
    const TeamStatsPayload payload = TeamStatsPayload::make(today, usage, waitedSec, activity);

    // Example: the last upload was for 3 May and today is 4 May, so the history of 3 May becomes
    // the final record. It is saved at once to survive a restart. If history has no such day, only
    // today's record is sent.
    if (!m_pendingFinal && m_lastSent && m_lastSent->day != today) {
        if (const std::optional<DayAggregate> record = m_history.read(m_lastSent->day)) {
            m_pendingFinal = TeamStatsPayload::make(*record, m_lastSent);
            saveState();
        }
    }
    if (m_pendingFinal && m_pendingFinal->day != today) {
        // If this fails, the final record stays pending and today's waits for a later tick, except
        // after a 404, which drops it.
        send(*m_pendingFinal, call, [this, payload, call](bool sent) {
            if (!sent || !stillSharing(call))
                return endTick();
            m_pendingFinal.reset();
            // send() saved the state while the final record was still pending; without this second
            // save a restart would send it again.
            saveState();
            sendToday(payload, call);
        });
        return;
    }
    // A pending record dated today, possible when the clock or time zone moved back, is not final,
    // so it gives way to the live figures.
    m_pendingFinal.reset();
    sendToday(payload, call);
}

void TeamSync::sendToday(const TeamStatsPayload& payload, const Call& call)
{
    if (m_lastSent == payload)
        return endTick();
    // The spacing holds within one day only. Right after a final upload m_lastSent is of the
    // earlier day, so today's record goes out at once.
    if (m_lastSentAt && m_lastSent && m_lastSent->day == payload.day
        && secondsBetween(*m_lastSentAt, call.now) < double(spacingSec))
        return endTick();
    send(payload, call, [this](bool) { endTick(); });
}

void TeamSync::endTick()
{
    m_ticking = false;
    if (m_deleteAfterTick) {
        // Cleared before the setting is read: if sharing is on again by now, the delete is
        // dropped.
        m_deleteAfterTick = false;
        if (!m_settings.teamShareStats())
            deleteShared();
    }
}

void TeamSync::send(const TeamStatsPayload& payload, const Call& call, std::function<void(bool sent)> then)
{
    if (!payload.isFinite()) {
        // A broken figure upstream: nothing is sent and nothing counts as
        // shared; the next tick after the spacing tries again.
        qCWarning(lcTeam) << "a day's figures are not finite numbers; not sent";
        m_retryAt = call.now.addSecs(spacingSec);
        return then(false);
    }
    m_api.uploadStats(call.host, call.team.id, payload, call.token, this,
        [this, payload, call, then = std::move(then)](std::optional<AccountError> error) {
            if (error) {
                failed(*error, call);
                return then(false);
            }
            // Recorded even when sharing was turned off during the upload, because deleteShared()
            // takes its team from here. It must come before then(), which may go on to sendToday()
            // and compare with m_lastSent.
            m_lastSentTeamID = call.team.id;
            m_lastSent = payload;
            m_lastSentAt = call.now;
            m_retryAt.reset();
            saveState();
            setLastUpload(call.now);
            setLastError(std::nullopt);
            then(true);
        });
}

void TeamSync::failed(const AccountError& error, const Call& call)
{
    if (error.kind == AccountError::Kind::Refused && error.status == 404) {
        // The account left the team: sharing stops here and never moves to
        // another team by itself.
        m_pendingFinal.reset();
        saveState();
        m_settings.setTeamShareStats(false);
        m_settings.setTeamSelectedID(std::nullopt);
        setLastError(tr("You're no longer a member of this team."));
        return;
    }
    // No waiting time from the server counts as 0 and gives spacingSec; one above maxRetryAfterSec
    // is cut to that. The pause runs from the time of the tick, not of the answer, and is set for
    // a 401 as well.
    const qint64 wait = std::clamp<qint64>(error.retryAfterSec.value_or(0), spacingSec, maxRetryAfterSec);
    m_retryAt = call.now.addSecs(wait);
    if (error.kind == AccountError::Kind::Unauthorized) {
        m_account.onUnauthorized(call.token);
        return;
    }
    setLastError(message(error));
}

QString TeamSync::message(const AccountError& error) const
{
    switch (error.kind) {
    case AccountError::Kind::Refused:
        if (error.code == u"rate_limited")
            return tr("Too many requests. Try again in a few minutes.");
        // Both values go into one arg() call, so a percent sign in the server's code is not taken
        // for a placeholder.
        return tr("The server refused the request (%1 %2).").arg(QString::number(error.status), error.code);
    case AccountError::Kind::Unreachable:
    // Both callers deal with Unauthorized before asking for a text, so it needs none of its own.
    case AccountError::Kind::Unauthorized:
        break;
    }
    return tr("Can't reach the Pomarel server. Check your connection.");
}

// A file that is missing or does not parse leaves the members empty, and the next tick starts as
// if nothing had been sent.
void TeamSync::loadState()
{
    if (m_environment.stateFile.isEmpty())
        return;
    const std::optional<QByteArray> bytes = ForeignFile::readRegularPrefix(m_environment.stateFile, 64 * 1024);
    if (!bytes)
        return;
    const std::optional<JSONValue> json = JSONValue::parse(*bytes);
    if (!json)
        return;
    m_lastSentTeamID = json->stringMember(u"teamID");
    if (const std::optional<JSONValue> sent = (*json)[u"lastSent"])
        m_lastSent = TeamStatsPayload::fromJson(*sent);
    if (const std::optional<JSONValue> pending = (*json)[u"pendingFinal"])
        m_pendingFinal = TeamStatsPayload::fromJson(*pending);
}

void TeamSync::saveState() const
{
    if (m_environment.stateFile.isEmpty())
        return;
    JSONValue::Object state;
    if (m_lastSentTeamID)
        state.emplace(QStringLiteral("teamID"), *m_lastSentTeamID);
    // Left out when not finite, since one such figure would make the whole state fail to encode
    // and lose the team id with it.
    if (m_lastSent && m_lastSent->isFinite())
        state.emplace(QStringLiteral("lastSent"), m_lastSent->toJson());
    if (m_pendingFinal && m_pendingFinal->isFinite())
        state.emplace(QStringLiteral("pendingFinal"), m_pendingFinal->toJson());
    const std::optional<QByteArray> bytes = JSONValue(std::move(state)).encoded();
    const QString folder = QFileInfo(m_environment.stateFile).absolutePath();
    QString error;
    // A failed write is only logged; the state in memory stays in use until the process ends.
    if (!bytes || !XdgPaths::ensurePrivateDir(folder, &error)
        || !AtomicFile::write(m_environment.stateFile, *bytes, &error))
        qCWarning(lcTeam).noquote() << "cannot keep the team sharing state:" << error;
}

void TeamSync::setLastUpload(std::optional<QDateTime> at)
{
    if (m_lastUpload == at)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value; an unchanged
    // value gives no signal.
    m_lastUpload = std::move(at);
    Q_EMIT lastUploadChanged();
}

void TeamSync::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void TeamSync::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged(working);
}

} // namespace pomarel
