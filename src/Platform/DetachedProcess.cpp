#include "Platform/DetachedProcess.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace pomarel::DetachedProcess {

namespace {

// Closes every descriptor from 3 up; only calls that are safe after fork().
void closeInheritedDescriptors()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(int(fd));
}

} // namespace

QString ownProgram()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // A program replaced on disk since it started still runs from its image.
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return QStringLiteral("/proc/self/exe");
    return path;
}

bool start(const QString& program, const QStringList& arguments, int delayMs)
{
    // Everything the child needs is prepared before fork(): between fork and
    // exec only async-signal-safe calls run.
    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The first child leads a new session and leaves at once; its own
        // child, never a session leader, cannot take a controlling terminal
        // and is adopted when it goes.
        if (::setsid() < 0)
            ::_exit(1);
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0)
            ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        closeInheritedDescriptors();
        if (::chdir("/") != 0)
            ::_exit(127);
        for (int number = 1; number < NSIG; ++number)
            ::signal(number, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (delayMs > 0) {
            timespec left {delayMs / 1000, long(delayMs % 1000) * 1000000L};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) { }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool relaunch(const QStringList& arguments)
{
    return start(ownProgram(), arguments, relaunchDelayMs);
}

} // namespace pomarel::DetachedProcess
