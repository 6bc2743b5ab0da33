#pragma once

#include "Model/ProcessKey.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <set>

namespace pomarel {

// The Codex waits each agent was told of. A wait is a thread's, while the
// thread waits on the user, and the server's requests it asks in that time
// name it (by their keys, "<thread>#<request id>"). An agent carries the
// waits of its own threads, and those of a folder's threads that may be its
// own or another agent's of the folder (whose terminal can't be told): its
// shown wait ends only when none it carries remains.
class CodexWaits {
public:
    // The thread's wait was told to `agent`.
    void told(const ProcessKey& agent, const QString& thread);
    // The server asked the request under `key` on the thread.
    void asked(const QString& thread, const QString& key);
    // The server says the request under `key` was resolved.
    void resolved(const QString& thread, const QString& key);
    // The thread waits no more: its wait ends for every agent that carried
    // it. The agents of those that carry no other wait now.
    QSet<ProcessKey> end(const QString& thread);

    bool carries(const ProcessKey& agent, const QString& thread) const;
    bool carriesAny(const ProcessKey& agent) const;
    // The keys of the requests the thread's wait is for, oldest first.
    QStringList requests(const QString& thread) const;
    // Agents not in `live` are gone, and their waits with them.
    void keepOnly(const QSet<ProcessKey>& live);
    void clear();

private:
    std::map<ProcessKey, std::set<QString>> m_carried;
    std::map<QString, QStringList> m_requests;
};

} // namespace pomarel
