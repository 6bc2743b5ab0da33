/*
 * Creates files that are awkward to read and gives tests two measures of a reader: whether it
 * returned in time, and how many bytes the process has read. makeHostile() clears the path and
 * then builds the chosen kind, ending the program if a regular file cannot be made.
 * returnsInTime() runs the work on a second thread and frees it from the FIFO if it is late.
 */
#include "Support/HostileFiles.h"

#include "Support/AgentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace pomarel::test {

const QList<Hostile>& allHostile()
{
    // Kept by hand, so a new kind must be added here to reach tests that go through this list.
    static const QList<Hostile> all {Hostile::fifo, Hostile::deviceLink, Hostile::linkLoop, Hostile::sparseHuge,
        Hostile::noLineEnd, Hostile::invalidUtf8};
    return all;
}

const char* hostileName(Hostile kind)
{
    switch (kind) {
    case Hostile::fifo:
        return "FIFO";
    case Hostile::deviceLink:
        return "link to /dev/zero";
    case Hostile::linkLoop:
        return "link loop";
    case Hostile::sparseHuge:
        return "10 GiB sparse file";
    case Hostile::noLineEnd:
        return "line with no end";
    case Hostile::invalidUtf8:
        return "invalid UTF-8";
    }
    return "?";
}

void makeHostile(const QString& path, Hostile kind)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::unlink(QFile::encodeName(path).constData());
    const auto writeAll = [&path](const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    };
    switch (kind) {
    case Hostile::fifo:
        makeFifo(path);
        return;
    case Hostile::deviceLink:
        QFile::link(QStringLiteral("/dev/zero"), path);
        return;
    case Hostile::linkLoop:
        // A symbolic link may name a target that does not exist yet, so it can name itself once
        // the path has been cleared.
        QFile::link(path, path);
        return;
    case Hostile::sparseHuge: {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Setting the length writes no data, so on a file system with sparse files this takes
        // hardly any space.
        if (fd < 0 || ::ftruncate(fd, qint64(10) * 1024 * 1024 * 1024) != 0)
            qFatal("cannot make a sparse file at %s", qPrintable(path));
        ::close(fd);
        return;
    }
    case Hostile::noLineEnd:
        writeAll("{\"text\":\"" + QByteArray(4 * 1024 * 1024, 'x'));
        return;
    case Hostile::invalidUtf8:
        writeAll("{\"type\":\"\xff\xfe\xc3\x28\",\"k\xe2\x28\xa1\":1}\n");
        return;
    }
}

bool returnsInTime(const std::function<void()>& work, const QString& fifo)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
        work();
        done.set_value();
    });
    // Decided before the release below, so work that returns only because it was freed still
    // counts as late.
    const bool inTime = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A reader waits for a writer and a writer for a reader: be both, then
    // go, until the work is done.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const int flags : {O_WRONLY, O_RDONLY}) {
            // O_NONBLOCK keeps this thread from getting stuck too: opening to write fails at once
            // if there is no reader, and opening to read succeeds at once.
            const int fd = ::open(QFile::encodeName(fifo).constData(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::usleep(20'000);
                ::close(fd);
            }
        }
    }
    thread.join();
    return inTime;
}

qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

} // namespace pomarel::test
