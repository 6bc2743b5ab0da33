/*
 * Prepares files for tests through POSIX calls on the encoded path; a failing call ends the
 * program through qFatal, so callers have no result to check.
 */
#include "Support/AgentFiles.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>

namespace pomarel::test {

void setModificationTime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        qFatal("cannot set the time of %s", qPrintable(path));
}

void makeFifo(const QString& path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make a FIFO at %s", qPrintable(path));
}

} // namespace pomarel::test
