#pragma once

#include "Support/SpawnedGroup.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace pomarel::test {

// A fake agent with a hook: a shell (the agent) whose child process connects
// to the hook socket, sends one request and reads the reply until the server
// ends its side, as Claude Code's permission hook and the agent plugins do.
// A plugin client then acknowledges (or not) and closes. What the client read
// is kept in a file once it saw end-of-file. Both processes die with the object.
class AskHookClient {
public:
    enum class Acknowledge {
        none, // a hook: read to end-of-file and close
        delivered, // a plugin: send {"delivered":true}, then close
        silent, // a plugin that closes without a word
    };

    AskHookClient(const QString& socket, const QByteArray& request, const QString& folder,
        Acknowledge acknowledge = Acknowledge::none);

    pid_t agent() const { return m_group.pid(); }
    // The hook process, once the shell has started it; 0 before.
    pid_t client() const;
    // What the client read before the server's end-of-file; nothing until then.
    std::optional<QByteArray> received() const;
    void killClient();

private:
    QString m_output;
    SpawnedGroup m_group;
};

} // namespace pomarel::test
