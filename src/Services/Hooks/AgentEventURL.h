#pragma once

#include "Model/AgentEventKind.h"
#include "Services/Hooks/HookInstaller.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

namespace pomarel::AgentEventURL {

// The agent-event URL "pomarel://agent-event?e=<kind>&pid=<pid>" that
// command-only hooks hand to Pomarel, and the hook commands and snippets
// that agents run.

struct Event {
    AgentEventKind kind;
    qint32 pid;
    friend bool operator==(const Event&, const Event&) = default;
};

// The event an agent-event URL carries: scheme "pomarel" (or the earlier
// "tolvane"), host "agent-event", the first "e" query item a kind and the
// first "pid" item a decimal 32-bit pid above 1. Nothing for any other text.
std::optional<Event> parse(QStringView url);

// The URLs of `urls` that the agents they name handed over themselves: the
// agent-event URLs whose pid is in `handedBy`, the process that handed them
// over and its ancestors (an agent's hook runs under the agent). Any other
// URL, such as one a web page opened through the desktop's URL handler or
// another program made up naming an agent, is dropped with a log line.
QStringList fromTheirAgents(const QStringList& urls, const QList<qint32>& handedBy);

// One row of the hook table.
struct Hook {
    QString name; // the agent's display name, also the row's identity
    QString file; // the target file, "~/"-relative
    QString snippet; // the text to merge, write or paste
    HookInstaller::Method method;
};

// What the hook commands point at.
struct Environment {
    // Pomarel's own program by absolute path: the URL command runs it with the
    // URL as its one argument, and it hands the URL to the running Pomarel.
    QString executable;
    // The hook socket as one shell word (HookSocket::shellWord()).
    QString socket;
    // The opencode / Kilo Code plugin file for a source ("opencode" or "kilo").
    std::function<QString(const QString& source)> pluginScript;

    // This process's program, and the hook socket of the current environment
    // as the hook commands and the plugin name it.
    static Environment current();
};

// The 14 rows of the hook table, in display order; built afresh on every call.
QList<Hook> hooks(const Environment& environment = Environment::current());

// The URL command: Pomarel's program with the event URL, which carries the pid
// of the hook shell's parent ($PPID).
QString urlCommand(AgentEventKind kind, const Environment& environment);
// The same, run through "sh -c".
QString shellURLCommand(AgentEventKind kind, const Environment& environment);
// Writes {"pomarel":<source>,"event":<event>,"payload":<standard input>} to the
// hook socket with nc, discards nc's output and exits with `status`. An empty
// (or blank) standard input is sent as the payload {} so that the event is
// still one JSON object.
QString reportHookCommand(const QString& source, const QString& event, int status, const Environment& environment);
// Pipes Claude Code's permission request into the hook socket and leaves the
// answer on standard output; ends quietly with success when nothing listens.
QString permissionRelayCommand(const Environment& environment);

} // namespace pomarel::AgentEventURL
