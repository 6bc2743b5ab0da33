#include "Platform/ForeignFile.h"

#include "Platform/Descriptor.h"

#include <QFile>
#include <QHashFunctions>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcForeignFile, "pomarel.files")

namespace pomarel::ForeignFile {

namespace {

Stamp stampOf(const struct stat& st)
{
    return {Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)),
        qint64(st.st_size), quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

QStringList entryNames(const QString& directory)
{
    const Descriptor folder(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    return folder.get() < 0 ? QStringList() : entryNamesAt(folder.get());
}

QStringList entryNamesAt(int folder)
{
    QStringList names;
    // A listing of its own: the caller's descriptor keeps its position.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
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

// Logs that `path` was passed over, once per path and reason: a reader that
// polls the same hostile file every second says so once, not every second.
void passOver(const QString& path, const char* reason)
{
    static QMutex mutex;
    static QSet<QString> told;
    const QString key = path + u'\n' + QLatin1String(reason);
    {
        const QMutexLocker lock(&mutex);
        if (told.contains(key))
            return;
        if (told.size() >= 4096) // bounded: an endless supply of names is told again after a while
            told.clear();
        told.insert(key);
    }
    qCInfo(lcForeignFile).noquote() << QStringLiteral("passing over %1 (%2)").arg(path, QLatin1String(reason));
}

const char* kindName(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

// Reads `length` bytes at `offset`, or fewer at the end of the file; -1 on
// failure.
qint64 readAt(int fd, char* into, qint64 length, quint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + quint64(done)));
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

// The hash of the first min(`length`, headBytes) bytes; 0 for none or when
// they cannot be read.
quint64 headHash(int fd, quint64 length)
{
    const qint64 want = qint64(std::min<quint64>(length, quint64(headBytes)));
    if (want <= 0)
        return 0;
    char bytes[headBytes];
    if (readAt(fd, bytes, want, 0) != want)
        return 0;
    return quint64(qHashBits(bytes, size_t(want), 0x51ed27));
}

// The offset of the first line feed in [from, until), searched in chunks
// keeping nothing; nothing when there is none (or the file cannot be read),
// with `reached` set to where the search stopped.
std::optional<quint64> lineFeed(int fd, quint64 from, quint64 until, quint64& reached)
{
    constexpr qint64 chunkBytes = 256 * 1024;
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    reached = from;
    while (reached < until) {
        const qint64 got = readAt(fd, chunk.data(), qint64(std::min<quint64>(until - reached, chunkBytes)), reached);
        if (got <= 0)
            return std::nullopt;
        if (const void* feed = std::memchr(chunk.constData(), '\n', size_t(got)))
            return reached + quint64(static_cast<const char*>(feed) - chunk.constData());
        reached += quint64(got);
    }
    return std::nullopt;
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

Kind kind(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? Kind::missing : Kind::other;
    return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}

int openRegular(const QString& path, Links links, struct stat* status)
{
    struct stat own { };
    struct stat& st = status ? *status : own;
    const QByteArray encoded = QFile::encodeName(path);
    // Look before opening: opening some devices has effects of its own.
    const int looked = links == Links::follow ? ::stat(encoded.constData(), &st) : ::lstat(encoded.constData(), &st);
    if (looked != 0) {
        if (errno == ELOOP)
            passOver(path, "a loop of symbolic links");
        else if (errno != ENOENT && errno != ENOTDIR)
            passOver(path, std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        passOver(path, kindName(st.st_mode));
        return -1;
    }
    // O_NONBLOCK: should the path have become a FIFO in the meantime, the
    // open returns at once instead of waiting for a writer.
    const int fd = ::open(encoded.constData(),
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ELOOP)
            passOver(path, "a symbolic link");
        else if (errno != ENOENT)
            passOver(path, std::strerror(errno));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        passOver(path, kindName(st.st_mode));
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// At most `maxBytes` bytes of the open regular file `fd` (of size `size` when
// opened) from its current offset on; nothing when it cannot be read.
std::optional<QByteArray> readPrefix(int fd, qint64 size, qint64 maxBytes)
{
    // Sized for the file as it is, grown should it grow while it is read.
    QByteArray contents;
    contents.resize(qMin<qint64>(qMax<qint64>(size, 0) + 1, maxBytes));
    qint64 used = 0;
    for (;;) {
        if (used == contents.size()) {
            if (used >= maxBytes)
                break;
            contents.resize(qMin<qint64>(used * 2 + 1, maxBytes));
        }
        const ssize_t got = ::read(fd, contents.data() + used, size_t(contents.size() - used));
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

// The whole of the open regular file `fd` (shown as `shownAs`) when it holds
// at most `maxBytes` bytes. A file the system already says is larger is not
// read at all; one read one byte past the cap is one that grew.
std::optional<QByteArray> readCapped(int fd, const struct stat& st, qint64 maxBytes, const QString& shownAs)
{
    if (st.st_size > maxBytes) {
        passOver(shownAs, "larger than its cap");
        return std::nullopt;
    }
    std::optional<QByteArray> contents = readPrefix(fd, st.st_size, maxBytes + 1);
    if (contents && contents->size() > maxBytes) {
        passOver(shownAs, "larger than its cap");
        return std::nullopt;
    }
    return contents;
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, Links links)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, links, &st));
    if (fd.get() < 0)
        return std::nullopt;
    return readCapped(fd.get(), st, maxBytes, path);
}

std::optional<QByteArray> readRegularFileAt(
    int folder, const QString& name, qint64 maxBytes, struct stat* status, const QString& shownAs)
{
    struct stat own { };
    struct stat& st = status ? *status : own;
    const Descriptor fd(
        ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            passOver(shownAs, "a symbolic link");
        else if (errno != ENOENT)
            passOver(shownAs, std::strerror(errno));
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        passOver(shownAs, kindName(st.st_mode));
        return std::nullopt;
    }
    return readCapped(fd.get(), st, maxBytes, shownAs);
}

std::optional<QByteArray> readRegularRange(const QString& path, quint64 offset, qint64 maxBytes, Links links)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, links, &st));
    if (fd.get() < 0)
        return std::nullopt;
    const quint64 size = quint64(std::max<qint64>(st.st_size, 0));
    QByteArray bytes(qint64(std::min<quint64>(size > offset ? size - offset : 0, quint64(std::max<qint64>(maxBytes, 0)))),
        Qt::Uninitialized);
    const qint64 got = readAt(fd.get(), bytes.data(), bytes.size(), offset);
    if (got < 0)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

std::optional<QByteArray> readRegularPrefix(const QString& path, qint64 maxBytes, Links links)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, links, &st));
    if (fd.get() < 0)
        return std::nullopt;
    return readPrefix(fd.get(), st.st_size, maxBytes);
}

namespace {

// One call of appendedLines() on the open file `fd` of `size` bytes.
AppendedLines appendedFrom(const Descriptor& fd, const struct stat& st, const QString& path, const LinePosition& after,
    qint64 sliceBytes, qint64 searchBytes, qint64 readBytes)
{
    const quint64 size = quint64(st.st_size);
    AppendedLines result;
    LinePosition& at = result.next;
    at = after;
    at.device = quint64(st.st_dev);
    at.inode = quint64(st.st_ino);
    const bool replaced
        = (after.device != 0 || after.inode != 0) && (after.device != at.device || after.inode != at.inode);
    result.restarted
        = replaced || size < after.offset || (after.offset > 0 && headHash(fd.get(), after.offset) != after.head);
    if (result.restarted) {
        at.offset = 0;
        at.head = 0;
    }
    // What was searched of the unterminated end stands only while it is
    // still there.
    if (result.restarted || at.scanned < at.offset || at.scanned > size)
        at.scanned = at.offset;
    result.start = at.offset;
    if (at.offset >= size || sliceBytes <= 0)
        return result;

    const auto moveTo = [&](quint64 offset) {
        if (at.offset < quint64(headBytes))
            at.head = headHash(fd.get(), offset);
        at.offset = offset;
        at.scanned = offset;
    };
    // The first line feed from `from` on, searching at most searchBytes;
    // when there is none, what was searched is remembered.
    const auto searchFrom = [&](quint64 from) -> std::optional<quint64> {
        quint64 reached = from;
        const quint64 until = std::min(size, from + quint64(qMax<qint64>(searchBytes, 1)));
        const std::optional<quint64> feed = lineFeed(fd.get(), from, until, reached);
        if (!feed)
            at.scanned = reached;
        return feed;
    };
    const auto passOverTo = [&](quint64 feed) {
        qCInfo(lcForeignFile).noquote() << "passed over a line of" << (feed + 1 - at.offset) << "bytes in" << path;
        moveTo(feed + 1);
        result.start = at.offset;
        result.skipped = true;
        result.more = at.offset < size;
        return result;
    };

    if (at.scanned > at.offset) {
        // The end searched before had no line feed: look only at what came
        // after it.
        const std::optional<quint64> feed = searchFrom(at.scanned);
        if (!feed)
            return result;
        if (*feed + 1 - at.offset > quint64(sliceBytes))
            return passOverTo(*feed);
    }
    const qint64 want = qint64(std::min<quint64>(size - at.offset, quint64(sliceBytes)));
    const qint64 first = readBytes > 0 && readBytes < want ? readBytes : want;
    QByteArray bytes(first, Qt::Uninitialized);
    qint64 got = readAt(fd.get(), bytes.data(), first, at.offset);
    if (got <= 0)
        return result;
    qsizetype lastFeed = QByteArrayView(bytes.constData(), got).lastIndexOf('\n');
    if (lastFeed < 0 && got == first && first < want) {
        // A line longer than a read: on up to a slice, as without `readBytes`.
        bytes.resize(want);
        const qint64 rest = readAt(fd.get(), bytes.data() + got, want - got, at.offset + quint64(got));
        if (rest > 0) {
            const qsizetype feed = QByteArrayView(bytes.constData() + got, rest).lastIndexOf('\n');
            lastFeed = feed >= 0 ? got + feed : -1;
            got += rest;
        }
    }
    bytes.truncate(got);
    const quint64 readTo = at.offset + quint64(got);
    if (lastFeed >= 0) {
        bytes.truncate(lastFeed + 1);
        moveTo(at.offset + quint64(bytes.size()));
        result.data = std::move(bytes);
        if (readTo >= size)
            at.scanned = readTo; // what follows the last line feed is still being written
        else
            result.more = true;
        return result;
    }
    if (got < sliceBytes) {
        at.scanned = readTo; // a line still being written
        return result;
    }
    // One line longer than a slice.
    if (const std::optional<quint64> feed = searchFrom(readTo))
        return passOverTo(*feed);
    return result;
}

} // namespace

std::optional<AppendedLines> appendedLines(
    const QString& path, const LinePosition& after, qint64 sliceBytes, qint64 searchBytes, Links links, qint64 readBytes)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, links, &st));
    if (fd.get() < 0)
        return std::nullopt;
    return appendedFrom(fd, st, path, after, sliceBytes, searchBytes, readBytes);
}

std::optional<LinePosition> forEachAppended(const QString& path, const LinePosition& after, qint64 sliceBytes,
    qint64 searchBytes, Links links, qint64 readBytes, const std::function<bool(const AppendedLines&)>& take)
{
    struct stat st { };
    const Descriptor fd(openRegular(path, links, &st));
    if (fd.get() < 0)
        return std::nullopt;
    LinePosition at = after;
    for (;;) {
        const AppendedLines read = appendedFrom(fd, st, path, at, sliceBytes, searchBytes, readBytes);
        at = read.next;
        if (!take(read) || !read.more)
            return at;
    }
}

} // namespace pomarel::ForeignFile
