/* The floor HookServerBench measures the hook socket against: a minimal
 * single-threaded epoll server in plain C that takes the same requests on a
 * Unix socket and gives the same answer. It accepts, checks that the peer
 * runs as this user, reads until one JSON object has closed (following
 * strings and escapes, as any reader must), and closes the connection, which
 * is the whole answer to an agent event. Nothing is parsed, logged or
 * handed on.
 *
 * Usage: hook_epoll_anchor <socket path>. It prints "ready" once it listens,
 * and on SIGTERM the number of requests it read whole, then exits. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { maxRequest = 262144, maxEvents = 64 };

/* Where one connection's object stands. */
struct Reader {
    int fd;
    long size;
    int depth;
    int inString;
    int escape;
    int started;
};

static volatile sig_atomic_t stopping = 0;

static void onTerm(int signal)
{
    (void)signal;
    stopping = 1;
}

/* 1 when the object closed, 0 for more, -1 when it can never be one. */
static int scan(struct Reader* reader, const char* bytes, long count)
{
    for (long i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (reader->inString) {
            if (reader->escape)
                reader->escape = 0;
            else if (c == '\\')
                reader->escape = 1;
            else if (c == '"')
                reader->inString = 0;
            continue;
        }
        if (!reader->started) {
            if (c == '{') {
                reader->started = 1;
                reader->depth = 1;
            } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                return -1;
            }
            continue;
        }
        if (c == '"')
            reader->inString = 1;
        else if (c == '{' || c == '[')
            ++reader->depth;
        else if ((c == '}' || c == ']') && --reader->depth == 0)
            return 1;
    }
    return 0;
}

static void finish(int epoll, struct Reader* reader)
{
    epoll_ctl(epoll, EPOLL_CTL_DEL, reader->fd, NULL);
    close(reader->fd);
    free(reader);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <socket path>\n", argv[0]);
        return 2;
    }
    struct sigaction term;
    memset(&term, 0, sizeof term);
    term.sa_handler = onTerm;
    sigaction(SIGTERM, &term, NULL);

    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
        perror("hook_epoll_anchor");
        return 1;
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
    if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) != 0) {
        perror("hook_epoll_anchor");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    static char chunk[65536];
    long handled = 0;
    const uid_t self = geteuid();
    struct epoll_event ready[maxEvents];
    while (!stopping) {
        const int count = epoll_wait(epoll, ready, maxEvents, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            perror("hook_epoll_anchor");
            return 1;
        }
        for (int e = 0; e < count; ++e) {
            struct Reader* reader = ready[e].data.ptr;
            if (!reader) {
                for (;;) {
                    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) {
                        if (errno == EINTR || errno == ECONNABORTED)
                            continue;
                        break;
                    }
                    struct ucred peer;
                    socklen_t length = sizeof peer;
                    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != self) {
                        close(fd);
                        continue;
                    }
                    struct Reader* added = calloc(1, sizeof *added);
                    added->fd = fd;
                    struct epoll_event watch = {.events = EPOLLIN, .data.ptr = added};
                    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
                        close(fd);
                        free(added);
                    }
                }
                continue;
            }
            for (;;) {
                const ssize_t got = read(reader->fd, chunk, sizeof chunk);
                if (got > 0) {
                    reader->size += got;
                    const int state = reader->size > maxRequest ? -1 : scan(reader, chunk, got);
                    if (state == 0)
                        continue;
                    if (state == 1)
                        ++handled;
                    finish(epoll, reader);
                    break;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                finish(epoll, reader); /* end of file or an error before the object closed */
                break;
            }
        }
    }
    printf("%ld\n", handled);
    fflush(stdout);
    unlink(argv[1]);
    return 0;
}
