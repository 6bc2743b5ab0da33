#pragma once

#include <QString>

namespace pomarel {

// The result of one attempt to stop a process or process group.
struct KillOutcome {
    enum class Kind {
        Refused, // not signalled; `text` says why
        Exited, // gone (or a zombie) within the wait
        StillRunning, // signalled, but still running when the wait ended
        NotPermitted, // the signal was refused with EPERM
        NotFound, // no such process, or the pid now names another process
    };

    Kind kind = Kind::NotFound;
    QString text;

    static KillOutcome refused(const QString& why) { return {Kind::Refused, why}; }
    static KillOutcome exited() { return {Kind::Exited, {}}; }
    static KillOutcome stillRunning() { return {Kind::StillRunning, {}}; }
    static KillOutcome notPermitted() { return {Kind::NotPermitted, {}}; }
    static KillOutcome notFound() { return {Kind::NotFound, {}}; }

    friend bool operator==(const KillOutcome&, const KillOutcome&) = default;
};

} // namespace pomarel
