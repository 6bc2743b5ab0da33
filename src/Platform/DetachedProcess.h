#pragma once

#include <QString>
#include <QStringList>

namespace pomarel {

// Starts a program that outlives its starter and owes it nothing: in a session
// of its own, with standard input, output and error on /dev/null, no other
// inherited descriptors, default signal handling, and "/" as its folder. The
// starter does not wait for it to run or end.
namespace DetachedProcess {

// Whether `program` (an absolute path) could be started; `arguments` follow
// it on its command line. With `delayMs` the program is only run that long
// after the call (the waiting is done by the detached child, so the starter
// may quit meanwhile). Safe to call before any application object exists.
bool start(const QString& program, const QStringList& arguments, int delayMs = 0);

// How long after a restart was asked for the new copy starts: time enough for
// this one to quit and give up its single-instance lock.
inline constexpr int relaunchDelayMs = 1000;

// Starts this program anew, by its own path and without a shell, with
// `arguments`, relaunchDelayMs from now. The caller then quits.
bool relaunch(const QStringList& arguments);

// The absolute path of this process's own program.
QString ownProgram();

} // namespace DetachedProcess
} // namespace pomarel
