#pragma once

#include "Model/UserAlert.h"
#include "Platform/NotificationServer.h"
#include "Services/Hooks/AgentEventCenter.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace pomarel {

// Posts the program's desktop notifications and turns clicks on them back
// into actions: bring an agent's terminal forward (`onOpen`), resume a paused
// agent (`onResume`) or open the usage history (`onOpenHistory`). What a click
// does is decided by whoever sets the callbacks; until then clicks do nothing.
//
// Reads no setting: callers decide whether to post, the notification server
// decides whether anything is shown. Lives on the main thread.
class Notifier : public QObject {
    Q_OBJECT

public:
    using Member = AgentController::Member;
    // What a click reads back: "pid" and "startSec" for an agent, "history".
    using UserInfo = QVariantMap;

    static constexpr char resumeAction[] = "resume";
    static constexpr char defaultAction[] = "default";

    // `server` must outlive the notifier.
    explicit Notifier(NotificationServer& server, QObject* parent = nullptr);

    std::function<void(const Member&)> onOpen = [](const Member&) {};
    std::function<void(const Member&)> onResume = [](const Member&) {};
    std::function<void()> onOpenHistory = [] {};

    // A notice of the agent event centre; never offers "Resume".
    void post(const AgentEventCenter::Notice& notice);
    void post(const UserAlert& alert);

    static UserInfo userInfo(const Member& agent);
    // The agent named by "pid" and "startSec", both numbers; else nothing.
    static std::optional<Member> agent(const UserInfo& info);
    // Dispatches a click with `action` on a notification carrying `info`.
    void respond(const UserInfo& info, const QString& action);

private:
    void send(const QString& title, const QString& body, const UserInfo& info, bool resumable);

    NotificationServer& m_server;
    struct Shown {
        UserInfo info;
        QStringList actions; // the action identifiers it offers
    };
    // The notifications still on screen, by server id.
    QHash<quint32, Shown> m_shown;
};

} // namespace pomarel
