#pragma once

#include "Services/Processes/ProcessRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace pomarel {

// Runs an outside command: executable (an absolute path), arguments and
// optional standard input; gives the output, errors and exit status, or
// nothing when the command did not run. Callable from any thread; it blocks
// the calling one.
using CommandRunner = std::function<std::optional<ProcessRunner::Result>(
    const QString& executable, const QStringList& arguments, const std::optional<QByteArray>& input)>;

// The handle on one agent's terminal for reading what it shows and typing
// keys or short text into it. Every operation may block for an outside
// command: call them off the main thread.
//
// Before every read and every send an implementation checks that the
// terminal still belongs to the agent (the agent runs and holds its
// terminal's foreground); otherwise it reads nothing and types nothing.
class KeyTerminal {
public:
    virtual ~KeyTerminal() = default;

    // The text the agent's terminal shows now; nothing when it cannot be read.
    virtual std::optional<QString> screen() = 0;
    // Types `text`: keys (see KeyTerminals::keyOnly) or, where takesText() is
    // true, free text, which is cleaned of control characters and capped
    // before it is typed. True when the terminal took it.
    virtual bool send(const QString& text) = 0;
    // Whether send() takes free text; otherwise only texts made of keys.
    virtual bool takesText() const = 0;
    // The pause a caller leaves between two sends.
    virtual std::chrono::milliseconds pace() const = 0;
    // How long one call is reckoned to take.
    virtual std::chrono::milliseconds callTime() const = 0;
    // The caller is done with a sequence of sends; the terminal puts back what
    // it changed for them.
    virtual void finish() { }
};

} // namespace pomarel
