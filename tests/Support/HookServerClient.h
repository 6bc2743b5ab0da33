#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pomarel::test {

// A plain blocking client of the hook socket, as an agent's hook is: it
// connects, writes, and reads what the server sends back until end-of-file.
class HookServerClient {
public:
    explicit HookServerClient(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (native.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, native.constData(), native.size());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HookServerClient() { close(); }
    HookServerClient(const HookServerClient&) = delete;
    HookServerClient& operator=(const HookServerClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Writes all of `bytes`, `piece` bytes per system call (all at once by default).
    bool send(const QByteArray& bytes, qsizetype piece = 0)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const qsizetype want = piece > 0 ? std::min(piece, bytes.size() - done) : bytes.size() - done;
            const ssize_t count = ::send(m_fd, bytes.constData() + done, size_t(want), MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            done += count;
        }
        return true;
    }
    bool endWriting() { return ::shutdown(m_fd, SHUT_WR) == 0; }

    struct Received {
        QByteArray bytes;
        bool endOfFile = false; // the server closed (or reset) its side
    };
    // Reads until the server ends its side, an error, or `timeout` passes.
    Received readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        Received received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[65536];
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd item {m_fd, POLLIN, 0};
            const int ready = ::poll(&item, 1, int(std::max<qint64>(0, left.count())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return received;
            const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count > 0) {
                received.bytes.append(chunk, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            received.endOfFile = true; // 0, or ECONNRESET when unread bytes were dropped
            return received;
        }
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace pomarel::test
