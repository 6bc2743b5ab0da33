#include "Platform/ForeignFile.h"

#include <QFile>
#include <QLoggingCategory>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcForeignFile, "pomarel.files")

namespace pomarel::ForeignFile {

namespace {

Stamp stampOf(const struct stat& st)
{
    return {Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)),
        qint64(st.st_size), quint64(st.st_dev), quint64(st.st_ino)};
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QStringList entryNames(const QString& directory)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

std::optional<QString> resolved(const QString& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

std::optional<Stamp> stamp(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

namespace {

enum class Links { Follow, Refuse };

// A descriptor of `path` opened for reading when it is a regular file, with
// its status in `st`; -1 otherwise.
int openRegular(const QString& path, struct stat& st, Links links = Links::Follow)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Look before opening: opening some devices has effects of its own.
    if ((links == Links::Follow ? ::stat(encoded.constData(), &st) : ::lstat(encoded.constData(), &st)) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        qCDebug(lcForeignFile) << "skipping" << path << "(not a regular file)";
        return -1;
    }
    // O_NONBLOCK: should the path have become a FIFO in the meantime, the
    // open returns at once instead of waiting for a writer.
    const int fd = ::open(encoded.constData(),
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        qCDebug(lcForeignFile) << "skipping" << path << "(not a regular file)";
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<Time> createdAt(const QString& path)
{
    struct statx facts { };
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &facts)
        != 0)
        return std::nullopt;
    const statx_timestamp& at = (facts.stx_mask & STATX_BTIME) ? facts.stx_btime : facts.stx_mtime;
    return Time(std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec));
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    // One byte past the cap, to notice a larger file (or one that grew).
    std::optional<QByteArray> contents = readRegularPrefix(path, maxBytes + 1);
    if (contents && contents->size() > maxBytes) {
        qCDebug(lcForeignFile) << "skipping" << path << "(larger than" << maxBytes << "bytes)";
        return std::nullopt;
    }
    return contents;
}

std::optional<QByteArray> readRegularPrefix(const QString& path, qint64 maxBytes)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, st));
    if (fd.get() < 0)
        return std::nullopt;
    // Sized for the file as it is, grown should it grow while it is read.
    QByteArray contents;
    contents.resize(qMin<qint64>(qMax<qint64>(st.st_size, 0) + 1, maxBytes));
    qint64 used = 0;
    for (;;) {
        if (used == contents.size()) {
            if (used >= maxBytes)
                break;
            contents.resize(qMin<qint64>(used * 2 + 1, maxBytes));
        }
        const ssize_t got = ::read(fd.get(), contents.data() + used, size_t(contents.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        used += got;
    }
    contents.truncate(used);
    return contents;
}

std::optional<Pieces> Pieces::open(const QString& path)
{
    struct stat st { };
    const int fd = openRegular(path, st, Links::Refuse);
    if (fd < 0)
        return std::nullopt;
    return Pieces(fd, stampOf(st));
}

Pieces::Pieces(int fd, Stamp stamp)
    : m_fd(fd)
    , m_stamp(stamp)
{ }

Pieces::Pieces(Pieces&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_stamp(other.m_stamp)
{ }

Pieces& Pieces::operator=(Pieces&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_stamp = other.m_stamp;
    }
    return *this;
}

Pieces::~Pieces()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 Pieces::readAt(char* into, qint64 length, quint64 offset) const
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, into + done, size_t(length - done), off_t(offset + quint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace pomarel::ForeignFile
