/*
 * Sends notices and alerts to the notification server and remembers, under the id the server
 * returns, what each one refers to and which actions it offers. An invoked action is looked up
 * there and passed to respond(), which picks one of the three callbacks. A record goes when the
 * server reports its notification closed.
 */
#include "Services/Monitor/Notifier.h"

#include "Platform/Text.h"

#include <QCoreApplication>
#include <QPointer>

namespace pomarel {

namespace {

const QString kPid = QStringLiteral("pid");
const QString kStartSec = QStringLiteral("startSec");
const QString kHistory = QStringLiteral("history");

// Checks the stored type, because QVariant would also convert a numeric string. Bool is included
// since the history mark is stored as `true`.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

Notifier::Notifier(NotificationServer& server, QObject* parent)
    : QObject(parent)
    , m_server(server)
{
    connect(&m_server, &NotificationServer::actionInvoked, this, [this](quint32 id, const QString& action) {
        // Every application's actions are broadcast: act only on our own
        // notifications, and only on the actions they offer.
        const auto shown = m_shown.constFind(id);
        if (shown == m_shown.cend() || !shown->actions.contains(action))
            return;
        // Copied because a callback may lead to m_shown changing, which would leave a reference
        // into it dangling.
        const UserInfo info = shown->info;
        respond(info, action);
    });
    connect(&m_server, &NotificationServer::closed, this, [this](quint32 id) { m_shown.remove(id); });
}

void Notifier::post(const AgentEventCenter::Notice& notice)
{
    send(notice.title, notice.body, userInfo(notice.agent), false);
}

void Notifier::post(const UserAlert& alert)
{
    // An alert with neither agent nor history keeps an empty info, and send() then adds no "Open"
    // action.
    UserInfo info = alert.agent ? userInfo(*alert.agent) : UserInfo {};
    if (alert.opensHistory)
        info.insert(kHistory, true);
    send(alert.title, alert.body, info, alert.resumable);
}

Notifier::UserInfo Notifier::userInfo(const Member& agent)
{
    return {{kPid, qint32(agent.pid)}, {kStartSec, quint64(agent.startSec)}};
}

std::optional<Notifier::Member> Notifier::agent(const UserInfo& info)
{
    const QVariant pid = info.value(kPid);
    const QVariant startSec = info.value(kStartSec);
    if (!isNumber(pid) || !isNumber(startSec))
        return std::nullopt;
    return Member {pid.toInt(), startSec.toULongLong()};
}

void Notifier::respond(const UserInfo& info, const QString& action)
{
    const QVariant history = info.value(kHistory);
    // History comes before the agent: an alert carrying both opens the history, whichever action
    // was chosen.
    if (isNumber(history) && history.toBool()) {
        onOpenHistory();
        return;
    }
    const std::optional<Member> member = agent(info);
    if (!member)
        return;
    // Every action other than "resume" opens the agent, the default one included.
    if (action == QLatin1String(resumeAction))
        onResume(*member);
    else
        onOpen(*member);
}

void Notifier::send(const QString& title, const QString& body, const UserInfo& info, bool resumable)
{
    NotificationServer::Request request;
    // A name that reorders the text around it would make the notice read
    // otherwise than it is.
    request.title = Text::shown(title, Text::Lines::Joined);
    request.body = Text::shown(body, Text::Lines::Kept);
    if (!info.isEmpty())
        request.actions.append({QString::fromLatin1(defaultAction), QCoreApplication::translate("Notifier", "Open")});
    if (resumable)
        request.actions.append({QString::fromLatin1(resumeAction), QCoreApplication::translate("Notifier", "Resume")});
    // Records exactly the identifiers sent, which the actionInvoked handler compares with what
    // comes back.
    Shown shown {info, {}};
    for (const auto& action : std::as_const(request.actions))
        shown.actions.append(action.first);
    // The reply may come after the notifier is gone. Without an id nothing is recorded, as no
    // click could be matched to it.
    QPointer<Notifier> self(this);
    m_server.notify(request, [self, shown](std::optional<quint32> id) {
        if (self && id)
            self->m_shown.insert(*id, shown);
    });
}

} // namespace pomarel
