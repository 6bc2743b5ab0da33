#include "Support/PausingTool.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::test {

namespace {

QByteArray quoted(const QString& path)
{
    // Closes the quotes around each single quote for the shell: a'b becomes 'a'\''b'.
    return '\'' + QFile::encodeName(path).replace('\'', "'\\''") + '\'';
}

} // namespace

PausingTool::PausingTool(const QString& name, std::function<void()> meanwhile)
    : m_meanwhile(std::move(meanwhile))
{
    QDir().mkpath(folder());
    for (const char* end : {"reached", "resume"}) {
        if (::mkfifo(QFile::encodeName(fifo(end)).constData(), 0600) != 0)
            qFatal("cannot make a FIFO in %s", qPrintable(m_dir.path()));
    }
    // The first run to make the "once" folder is the one that waits.
    const QByteArray script = "#!/bin/sh\nif mkdir " + quoted(m_dir.path() + QStringLiteral("/once"))
        + " 2>/dev/null; then\n    echo >" + quoted(fifo("reached")) + "\n    read _ <" + quoted(fifo("resume"))
        + "\nfi\nexec " + quoted(QStringLiteral("/usr/bin/") + name) + " \"$@\"\n";
    QFile tool(folder() + u'/' + name);
    if (!tool.open(QIODevice::WriteOnly) || tool.write(script) != script.size())
        qFatal("cannot write the stand-in for %s", qPrintable(name));
    // Closed before anyone can run it, as Linux refuses to execute a file that is open for
    // writing.
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_thread = std::thread([this] {
        // Blocks until the other end is opened, by the script or by the destructor.
        const int reached = ::open(QFile::encodeName(fifo("reached")).constData(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        // The destructor opens the FIFO without writing, so the read returns 0 and the callback is
        // skipped.
        const bool arrived = reached >= 0 && ::read(reached, &byte, 1) == 1 && !m_stopping;
        if (reached >= 0)
            ::close(reached);
        if (arrived) {
            m_meanwhile();
            m_paused = true;
            const int resume = ::open(QFile::encodeName(fifo("resume")).constData(), O_WRONLY | O_CLOEXEC);
            if (resume >= 0) {
                if (::write(resume, "\n", 1) < 0) { }
                ::close(resume);
            }
        }
        m_done = true;
    });
}

PausingTool::~PausingTool()
{
    // The stand-in was never run, or its script ended while it waited:
    // release whichever end the thread still waits at.
    m_stopping = true;
    while (!m_done) {
        for (const auto& [end, flags] : {std::pair {"reached", O_WRONLY}, std::pair {"resume", O_RDONLY}}) {
            // O_NONBLOCK keeps the destructor from blocking here itself: opening for writing fails
            // at once while nobody reads, and the loop tries again.
            const int fd = ::open(QFile::encodeName(fifo(end)).constData(), flags | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::usleep(10'000);
                ::close(fd);
            }
        }
        ::usleep(10'000);
    }
    // Destroying a thread that is still joinable would end the program.
    m_thread.join();
}

QString PausingTool::fifo(const char* name) const
{
    return m_dir.path() + u'/' + QLatin1String(name);
}

} // namespace pomarel::test
