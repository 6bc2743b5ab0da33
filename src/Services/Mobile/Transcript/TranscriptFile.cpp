/*
 * Answers queries about a file from one read-only descriptor, taken by the constructor and closed
 * by the destructor. state() asks for the current size on each call, and end() and lines() work
 * back from known offsets in chunks until they have seen enough line feeds. Reads are positioned,
 * so calls leave no file position behind for the next one. A Line's offset can be passed back as
 * `before` to get the lines that precede it.
 */
#include "Services/Mobile/Transcript/TranscriptFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel {

namespace {

constexpr qint64 chunkBytes = 64 * 1024;

// Reads `length` bytes at `offset`; false on a short or failed read.
bool readAt(int fd, quint64 offset, char* into, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + quint64(done)));
        // A signal that interrupts the call has moved no bytes, so the same range is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before the range does, for instance after it shrank; failing
        // here also keeps the loop from spinning.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

TranscriptFile::TranscriptFile(const QString& path)
    : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK matters before the type is known: opening a FIFO for reading would otherwise wait
    // for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat info { };
    // The type is checked on the descriptor, not the path, so it belongs to the very file that
    // later reads use. On failure m_fd stays -1, which state() turns into nothing.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

TranscriptFile::~TranscriptFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<TranscriptFile::State> TranscriptFile::state() const
{
    struct stat info { };
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return std::nullopt;
    // Device and inode together tell files apart: device 1 with inode 7 gives 2^40 + 7. The value
    // is meant for comparing, not for taking apart again.
    const quint64 identity = (quint64(info.st_dev) << 40) ^ quint64(info.st_ino);
    return State {quint64(info.st_size), identity};
}

quint64 TranscriptFile::end() const
{
    const auto current = state();
    if (!current || current->size == 0)
        return 0;
    QByteArray chunk;
    quint64 at = current->size;
    while (at > 0) {
        const qint64 length = qint64(std::min<quint64>(at, chunkBytes));
        chunk.resize(length);
        if (!readAt(m_fd, at - quint64(length), chunk.data(), length))
            return 0;
        // With a size of 100000 the first chunk starts at 34464; a last feed at index 10 in it
        // gives 34475, the offset of the byte after it.
        const qsizetype feed = chunk.lastIndexOf('\n');
        if (feed >= 0)
            return at - quint64(length) + quint64(feed) + 1;
        at -= quint64(length);
    }
    return 0;
}

QList<TranscriptFile::Line> TranscriptFile::lines(quint64 before, int count) const
{
    QList<Line> out;
    const auto current = state();
    // A `before` past the current size means the file has shrunk since that offset was taken.
    if (!current || count <= 0 || before == 0 || before > current->size)
        return out;
    // Bytes from `start` to `before`, grown backwards chunk by chunk until
    // they hold `count` line feeds before the last one (or the file's start).
    QList<QByteArray> chunks; // newest first
    quint64 start = before;
    qsizetype feeds = 0;
    qint64 step = chunkBytes;
    // One feed more than `count` is needed: the last ends the newest line, and the one before the
    // oldest line marks where that line starts.
    while (start > 0 && feeds <= count) {
        const qint64 length = qint64(std::min<quint64>(start, quint64(step)));
        QByteArray chunk(length, Qt::Uninitialized);
        if (!readAt(m_fd, start - quint64(length), chunk.data(), length))
            return {};
        feeds += chunk.count('\n');
        chunks.append(chunk);
        start -= quint64(length);
        // Steps go 64, 128, 256 KiB and so on, up to 1 MiB.
        step = std::min<qint64>(step * 2, 16 * chunkBytes); // long lines are read in bigger steps
    }
    QByteArray tail;
    tail.reserve(qsizetype(before - start));
    for (auto chunk = chunks.crbegin(); chunk != chunks.crend(); ++chunk)
        tail.append(*chunk);
    // Only whole lines: the text must end with a line feed.
    qsizetype lineEnd = tail.size();
    if (lineEnd == 0 || tail.at(lineEnd - 1) != '\n')
        lineEnd = tail.lastIndexOf('\n') + 1;
    while (lineEnd > 0 && out.size() < count) {
        // The search starts before the line's own feed. In "ab\ncd\n" lineEnd is 6, the search
        // from 4 finds 2, and the line is the two bytes from 3. With lineEnd 1 the start index
        // would be -1, which Qt takes as the last byte, hence the guard.
        const qsizetype previous = lineEnd >= 2 ? tail.lastIndexOf('\n', lineEnd - 2) : -1;
        if (previous < 0 && start > 0)
            break; // the first line in the buffer may have started earlier
        const qsizetype lineStart = previous + 1;
        out.prepend(Line {start + quint64(lineStart), tail.mid(lineStart, lineEnd - 1 - lineStart)});
        lineEnd = lineStart;
    }
    return out;
}

} // namespace pomarel
