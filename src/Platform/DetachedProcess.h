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
// it on its command line. Safe to call before any application object exists.
bool start(const QString& program, const QStringList& arguments);

// The absolute path of this process's own program.
QString ownProgram();

} // namespace DetachedProcess
} // namespace pomarel
