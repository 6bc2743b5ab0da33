#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pomarel::ProcessRunner {

// What a finished command gave. `status` is the exit code, or the number of
// the signal that ended the command (15 after a time-out's SIGTERM, 9 when it
// had to be killed).
struct Output {
    QByteArray output;
    int status = 0;
};

struct Result {
    QByteArray output;
    QByteArray errors;
    int status = 0;
    // Still running at its time-out, and so ended by a signal from here,
    // whichever ended it.
    bool timedOut = false;
};

// How long a command that outlived its time-out gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds killGrace {1000};

// Runs `executable` (an absolute path; never through a shell or PATH) with
// `arguments` (without the program name), standard output captured, standard
// error discarded and standard input inherited. Blocks the calling thread
// until the command has ended; never call it on the main thread.
//
// At the time-out the command's process group gets SIGTERM, and SIGKILL
// `killGrace` later if it is still there. The call returns as soon as the
// command itself has exited, even when a process it left behind still holds
// its output open. Nothing when the command could not be started.
std::optional<Output> run(const QString& executable, const QStringList& arguments, std::chrono::milliseconds timeout);

// As above, with standard error captured as well, and standard input fed from
// `input` (written while the outputs are read, so large inputs and outputs
// cannot deadlock) or the null device when `input` is absent.
std::optional<Result> run(const QString& executable, const QStringList& arguments,
    const std::optional<QByteArray>& input, std::chrono::milliseconds timeout);

} // namespace pomarel::ProcessRunner
