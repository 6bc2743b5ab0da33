#include "Services/Processes/ProcessRunner.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pomarel::ProcessRunner {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that duplicating
// them onto the child's standard streams always makes a fresh descriptor.
bool makePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] <= 2) {
            const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
            ::close(fds[i]);
            fds[i] = moved;
        }
    }
    if (fds[0] < 0 || fds[1] < 0) {
        closeFd(fds[0]);
        closeFd(fds[1]);
        return false;
    }
    return true;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int pollMillis(Clock::time_point now, Clock::time_point until)
{
    if (until <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return ms > 60000 ? 60000 : int(ms);
}

enum class Stdin { Inherit, Null, Feed };

struct Request {
    QString executable;
    QStringList arguments;
    Stdin stdinMode = Stdin::Inherit;
    QByteArray input;
    bool captureErrors = false;
    std::chrono::milliseconds timeout {0};
};

// Blocks SIGPIPE in the calling thread for the life of the object, so that a
// write to a pipe whose reader is gone fails with EPIPE instead of ending the
// application. A SIGPIPE left pending by such a write is taken back before
// the old mask is restored.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigPipeGuard()
    {
        if (m_raised) {
            timespec zero {};
            while (sigtimedwait(&m_set, nullptr, &zero) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void noteRaised() { m_raised = true; }

private:
    sigset_t m_set {};
    sigset_t m_old {};
    bool m_raised = false;
};

std::optional<Result> execute(const Request& request)
{
    if (!request.executable.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QByteArray path = QFile::encodeName(request.executable);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1]})
            closeFd(*fd);
    };
    if (!makePipe(out) || (request.captureErrors && !makePipe(err))
        || (request.stdinMode == Stdin::Feed && !makePipe(in))) {
        closeAll();
        return std::nullopt;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.stdinMode == Stdin::Feed)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else if (request.stdinMode == Stdin::Null)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (request.captureErrors)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with every signal at its default action (SIGPIPE in
    // particular), nothing blocked, and in a process group of its own so the
    // time-out can end everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP));

    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(std::size_t(request.arguments.size()) + 1);
    argumentBytes.push_back(path);
    for (const QString& argument : request.arguments)
        argumentBytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(out[1]);
    closeFd(err[1]);
    closeFd(in[0]);
    if (spawnError != 0) {
        closeAll();
        return std::nullopt;
    }

    SigPipeGuard sigPipe;
    int pidFd = openPidFd(pid);
    setNonBlocking(out[0]);
    if (err[0] >= 0)
        setNonBlocking(err[0]);
    if (in[1] >= 0) {
        setNonBlocking(in[1]);
        if (request.input.isEmpty())
            closeFd(in[1]);
    }

    Result result;
    qsizetype written = 0;
    const Clock::time_point deadline = Clock::now() + request.timeout;
    Clock::time_point killAt {};
    bool termSent = false;
    bool killSent = false;
    bool exited = false;
    int waitStatus = 0;

    // Reads what is available on `fd` into `sink`, at most `maxChunks` reads
    // so that a command that writes without pause cannot hold the loop (and
    // its time-out) up; closes the descriptor at end of file.
    auto drain = [](int& fd, QByteArray& sink, int maxChunks) {
        char chunk[65536];
        for (int i = 0; i < maxChunks; ++i) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                sink.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            closeFd(fd);
            return;
        }
    };
    auto signalGroup = [pid](int signal) {
        if (::killpg(pid, signal) != 0)
            ::kill(pid, signal);
    };

    while (!exited) {
        const pid_t reaped = ::waitpid(pid, &waitStatus, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno == ECHILD)) {
            if (reaped < 0)
                waitStatus = -1;
            exited = true;
            break;
        }

        const Clock::time_point now = Clock::now();
        if (!termSent && now >= deadline) {
            signalGroup(SIGTERM);
            termSent = true;
            killAt = now + killGrace;
        } else if (termSent && !killSent && now >= killAt) {
            signalGroup(SIGKILL);
            killSent = true;
        }

        pollfd fds[4];
        int count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1, pidIndex = -1;
        if (out[0] >= 0) {
            outIndex = count;
            fds[count++] = {out[0], POLLIN, 0};
        }
        if (err[0] >= 0) {
            errIndex = count;
            fds[count++] = {err[0], POLLIN, 0};
        }
        if (in[1] >= 0) {
            inIndex = count;
            fds[count++] = {in[1], POLLOUT, 0};
        }
        if (pidFd >= 0) {
            pidIndex = count;
            fds[count++] = {pidFd, POLLIN, 0};
        }
        int wait = pollMillis(now, termSent ? (killSent ? now + std::chrono::seconds(1) : killAt) : deadline);
        // Without a pid descriptor the child's exit is only seen by asking again.
        if (pidFd < 0 && (wait > 10 || wait < 0))
            wait = 10;
        const int ready = ::poll(fds, nfds_t(count), wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (outIndex >= 0 && fds[outIndex].revents)
            drain(out[0], result.output, 16);
        if (errIndex >= 0 && fds[errIndex].revents)
            drain(err[0], result.errors, 16);
        if (inIndex >= 0 && fds[inIndex].revents) {
            while (in[1] >= 0 && written < request.input.size()) {
                const ssize_t n
                    = ::write(in[1], request.input.constData() + written, std::size_t(request.input.size() - written));
                if (n > 0) {
                    written += n;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n < 0 && errno == EPIPE)
                    sigPipe.noteRaised();
                closeFd(in[1]);
            }
            if (written >= request.input.size())
                closeFd(in[1]);
        }
        (void)pidIndex;
    }

    // The child has gone: take what it wrote, but do not wait for processes it
    // left behind that still hold the pipes open.
    closeFd(in[1]);
    // What is left in a pipe is at most its buffer; a process left behind that
    // keeps writing is not followed beyond that.
    if (out[0] >= 0)
        drain(out[0], result.output, 64);
    if (err[0] >= 0)
        drain(err[0], result.errors, 64);
    closeAll();
    closeFd(pidFd);

    if (!exited) {
        // poll failed unexpectedly: end the child rather than leave it behind.
        signalGroup(SIGKILL);
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) { }
    }
    result.timedOut = termSent;
    if (waitStatus == -1)
        result.status = -1;
    else if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.status = WTERMSIG(waitStatus);
    else
        result.status = -1;
    return result;
}

} // namespace

std::optional<Output> run(const QString& executable, const QStringList& arguments, std::chrono::milliseconds timeout)
{
    Request request;
    request.executable = executable;
    request.arguments = arguments;
    request.stdinMode = Stdin::Inherit;
    request.timeout = timeout;
    auto result = execute(request);
    if (!result)
        return std::nullopt;
    return Output {std::move(result->output), result->status};
}

std::optional<Result> run(const QString& executable, const QStringList& arguments,
    const std::optional<QByteArray>& input, std::chrono::milliseconds timeout)
{
    Request request;
    request.executable = executable;
    request.arguments = arguments;
    request.stdinMode = input ? Stdin::Feed : Stdin::Null;
    request.input = input.value_or(QByteArray());
    request.captureErrors = true;
    request.timeout = timeout;
    return execute(request);
}

} // namespace pomarel::ProcessRunner
