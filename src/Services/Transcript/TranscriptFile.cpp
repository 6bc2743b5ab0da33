#include "Services/Transcript/TranscriptFile.h"

#include "Platform/ForeignFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel {

namespace {

// Reads `length` bytes at `offset`; false on a short or failed read.
bool readAt(int fd, quint64 offset, char* into, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, size_t(length - done), off_t(offset + quint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// The lines of `buffer`, whose first byte is at `base`: every run before a
// line feed, and the bytes after the last one when there are any.
QList<TranscriptFile::Line> split(const QByteArray& buffer, quint64 base)
{
    QList<TranscriptFile::Line> lines;
    const char* const begin = buffer.constData();
    const char* const end = begin + buffer.size();
    const char* at = begin;
    while (at < end) {
        const char* feed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* lineEnd = feed ? feed : end;
        lines.append({base + quint64(at - begin), QByteArray(at, lineEnd - at)});
        if (!feed)
            break;
        at = feed + 1;
    }
    return lines;
}

qsizetype breaks(const char* data, qsizetype length)
{
    qsizetype count = 0;
    const char* const end = data + length;
    while (data < end) {
        const char* feed = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        if (!feed)
            break;
        ++count;
        data = feed + 1;
    }
    return count;
}

} // namespace

TranscriptFile::TranscriptFile(const QString& path)
    : m_path(path)
{
    m_fd = ForeignFile::openRegular(path, ForeignFile::Links::refuse);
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
    const quint64 identity = (quint64(info.st_dev) << 40) ^ quint64(info.st_ino);
    return State {quint64(info.st_size), identity};
}

quint64 TranscriptFile::end() const
{
    const auto current = state();
    if (!current || current->size == 0)
        return 0;
    // No line is ever returned past the cap, so the search back ends there:
    // an unfinished last line longer than that is one the reader passes over.
    const quint64 stop = current->size - std::min<quint64>(current->size, quint64(capBytes) + 1);
    QByteArray chunk;
    quint64 at = current->size;
    while (at > stop) {
        const qint64 length = qint64(std::min<quint64>(at - stop, chunkBytes));
        chunk.resize(length);
        if (!readAt(m_fd, at - quint64(length), chunk.data(), length))
            return 0;
        const qsizetype feed = chunk.lastIndexOf('\n');
        if (feed >= 0)
            return at - quint64(length) + quint64(feed) + 1;
        at -= quint64(length);
    }
    return stop == 0 ? 0 : current->size;
}

QList<TranscriptFile::Line> TranscriptFile::lines(quint64 before, int count) const
{
    if (before == 0 || count < 1 || m_fd < 0)
        return {};
    // Bytes from `start` to `before`, grown backwards chunk by chunk until
    // they hold `count` line feeds before the last byte, reach the file's
    // start or hit the cap.
    QList<QByteArray> chunks; // newest first
    qsizetype held = 0;
    quint64 start = before;
    qsizetype feeds = 0; // in the bytes held, without the last one
    const auto joined = [&] {
        QByteArray buffer;
        buffer.reserve(held);
        for (auto chunk = chunks.crbegin(); chunk != chunks.crend(); ++chunk)
            buffer.append(*chunk);
        return buffer;
    };
    while (held <= capBytes && feeds < count) {
        const qint64 length = qint64(std::min<quint64>(start, chunkBytes));
        QByteArray chunk(length, Qt::Uninitialized);
        if (!readAt(m_fd, start - quint64(length), chunk.data(), length))
            return {};
        feeds += breaks(chunk.constData(), held == 0 ? length - 1 : length);
        held += length;
        chunks.append(std::move(chunk));
        start -= quint64(length);
        if (start == 0) {
            const QList<Line> all = split(joined(), 0);
            return all.mid(std::max<qsizetype>(all.size() - count, 0));
        }
    }
    QList<Line> all = split(joined(), start);
    all.removeFirst(); // it may have begun before the buffer
    return all.mid(std::max<qsizetype>(all.size() - count, 0));
}

QList<TranscriptFile::Line> TranscriptFile::linesFrom(quint64 from, int count) const
{
    const auto current = state();
    if (count < 1 || !current || from >= current->size)
        return {};
    QByteArray buffer;
    quint64 position = from;
    qsizetype feeds = 0;
    while (buffer.size() <= capBytes && feeds < count) {
        const qint64 length = qint64(std::min<quint64>(current->size - position, chunkBytes));
        const qsizetype old = buffer.size();
        buffer.resize(old + length);
        if (!readAt(m_fd, position, buffer.data() + old, length))
            return {};
        feeds += breaks(buffer.constData() + old, length);
        position += quint64(length);
        if (position >= current->size)
            break;
    }
    const qsizetype last = buffer.lastIndexOf('\n');
    if (last < 0)
        return {};
    buffer.truncate(last); // the final line feed ends the last whole line
    QList<Line> all = split(buffer, from);
    if (all.isEmpty()) // a lone line feed: one empty line
        all.append(Line {from, {}});
    else if (buffer.endsWith('\n'))
        all.append(Line {from + quint64(buffer.size()), {}});
    return all.mid(0, count);
}

bool TranscriptFile::isLineStart(quint64 offset) const
{
    if (offset == 0)
        return true;
    char byte = 0;
    return m_fd >= 0 && readAt(m_fd, offset - 1, &byte, 1) && byte == '\n';
}

std::optional<quint64> TranscriptFile::breakAfter(quint64 from, quint64& scanned) const
{
    scanned = from;
    const auto current = state();
    if (!current)
        return std::nullopt;
    const quint64 until = std::min(current->size, from + quint64(searchBytes));
    QByteArray chunk;
    while (scanned < until) {
        const qint64 length = qint64(std::min<quint64>(until - scanned, chunkBytes));
        chunk.resize(length);
        if (!readAt(m_fd, scanned, chunk.data(), length))
            return std::nullopt;
        const void* feed = std::memchr(chunk.constData(), '\n', size_t(length));
        if (feed)
            return scanned + quint64(static_cast<const char*>(feed) - chunk.constData()) + 1;
        scanned += quint64(length);
    }
    return std::nullopt;
}

std::optional<quint64> TranscriptFile::linesFrom(
    quint64 from, int count, QByteArrayView marker, QList<Line>& marked) const
{
    const auto current = state();
    if (count < 1 || !current || from >= current->size || marker.isEmpty())
        return std::nullopt;
    // The same chunks as linesFrom() reads, with the same stops; only the
    // line starts, the places of the marker and the end are kept.
    struct Span {
        quint64 start;
        quint64 end; // of the data, at its line feed
    };
    QList<Span> lines;
    QList<quint64> hits;
    QByteArray chunk;
    QByteArray carried; // the end of the previous chunk, for a marker across two
    quint64 position = from;
    quint64 lineStart = from;
    qint64 held = 0;
    qsizetype feeds = 0;
    while (held <= capBytes && feeds < count) {
        const qint64 length = qint64(std::min<quint64>(current->size - position, chunkBytes));
        chunk.resize(length);
        if (!readAt(m_fd, position, chunk.data(), length))
            return std::nullopt;
        const QByteArray joined = carried + chunk;
        const quint64 joinedAt = position - quint64(carried.size());
        for (qsizetype at = joined.indexOf(marker); at >= 0; at = joined.indexOf(marker, at + 1))
            hits.append(joinedAt + quint64(at));
        carried = chunk.right(marker.size() - 1);
        for (const char *at = chunk.constData(), *end = at + length; at < end;) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!feed)
                break;
            const quint64 offset = position + quint64(feed - chunk.constData());
            if (lines.size() < count)
                lines.append({lineStart, offset});
            lineStart = offset + 1;
            ++feeds;
            at = feed + 1;
        }
        held += length;
        position += quint64(length);
        if (position >= current->size)
            break;
    }
    if (lines.isEmpty())
        return std::nullopt;
    qsizetype hit = 0;
    for (const Span& line : lines) {
        while (hit < hits.size() && hits[hit] < line.start)
            ++hit;
        if (hit < hits.size() && hits[hit] + quint64(marker.size()) <= line.end) {
            QByteArray data(qint64(line.end - line.start), Qt::Uninitialized);
            if (!readAt(m_fd, line.start, data.data(), data.size()))
                return std::nullopt;
            marked.append({line.start, data});
        }
    }
    return lines.last().end + 1;
}

} // namespace pomarel
