/*
 * Finds .jsonl files changed since a given time, reads what was added to them, splits it into
 * lines and converts timestamps. files() walks a folder tree, and file() puts a single path
 * through similar tests. appendedLines() and forEachSlice() leave the reading to ForeignFile and
 * translate positions and results, so that a caller can go on where the last read ended.
 * forEachLine() then picks out the lines that hold a marker, using a vector search on x86-64 when
 * there is just one.
 */
#include "Services/Usage/UsageTracker.h"

#include "Platform/ForeignFile.h"

#include <QFile>
#include <QTimeZone>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pomarel {

namespace {

// Owns dirFd: fdopendir() hands it to the DIR, which closedir() closes, and if that fails it is
// closed here. Each level keeps its folder open while those below are read, so folderDepth also
// bounds the descriptors in use.
void walk(int dirFd, const QString& path, qint64 sinceMs, int depth, QList<UsageTracker::Found>& found)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Leaves out . and .., which would send the walk round in circles down to the depth limit,
        // and hidden names with them.
        if (name[0] == '.')
            continue;
        struct stat info {};
        // Links are not followed, so a symbolic link counts as neither folder nor regular file and
        // drops out below. An entry that vanished since readdir() is passed over.
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString child = path + u'/' + QFile::decodeName(name);
        if (S_ISDIR(info.st_mode)) {
            if (depth >= UsageTracker::folderDepth)
                continue;
            // O_NOFOLLOW is needed here as well, since the entry may have been replaced by a link
            // after fstatat(). The walk() below takes over fd.
            const int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                walk(fd, child, sinceMs, depth + 1, found);
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        const size_t length = std::strlen(name);
        if (length < 6 || std::memcmp(name + length - 6, ".jsonl", 6) != 0)
            continue;
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        if (modifiedMs < sinceMs)
            continue;
        found.append(UsageTracker::Found {
            child, modifiedMs, quint64(info.st_size), quint64(info.st_dev), quint64(info.st_ino)});
    }
    ::closedir(dir);
}

// The first occurrence of `needle` in `size` bytes at `data`. Where vector
// compares are at hand, blocks of positions are tested at once for the
// needle's first and last byte, and only those that match both are compared
// whole: transcripts are mostly text the needle is not in, and this passes
// over it several times faster than memmem.
#if defined(__x86_64__)
// The first position from `at` on, among those whose block fits, where the
// needle's first and last byte match and then the whole needle does; `at`
// is left where the blocks ended.
inline const char* confirm(const char* data, size_t at, unsigned mask, QByteArrayView needle)
{
    // Bit i of the mask stands for position at + i, and the lowest is tried first, so the earliest
    // hit wins. First and last byte already match, so only the size - 2 bytes between them are
    // compared; the needle must have at least 2.
    while (mask != 0) {
        const size_t hit = at + size_t(__builtin_ctz(mask));
        if (std::memcmp(data + hit + 1, needle.data() + 1, size_t(needle.size()) - 2) == 0)
            return data + hit;
        mask &= mask - 1;
    }
    return nullptr;
}

// To be called only where the CPU has AVX2, as findNeedle() checks. The attribute allows these
// instructions here without turning them on for the rest of the file.
__attribute__((target("avx2"))) const char* findAvx2(const char* data, size_t size, QByteArrayView needle, size_t& at)
{
    const size_t length = size_t(needle.size());
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[needle.size() - 1]);
    // The second load ends at at + length + 31, which must not pass `size`. With 40 bytes and a
    // needle of 8, the block at 0 runs (39 <= 40) and `at` ends at 32, the first position not
    // tested.
    for (; at + length + 31 <= size; at += 32) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + length - 1));
        const unsigned mask = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(head, first), _mm256_cmpeq_epi8(tail, last))));
        if (mask != 0) {
            if (const char* hit = confirm(data, at, mask, needle))
                return hit;
        }
    }
    return nullptr;
}

// The same search with 16 positions a block. SSE2 is part of x86-64 itself, so it needs neither
// attribute nor check.
const char* findSse2(const char* data, size_t size, QByteArrayView needle, size_t& at)
{
    const size_t length = size_t(needle.size());
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[needle.size() - 1]);
    for (; at + length + 15 <= size; at += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
        const unsigned mask
            = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
        if (mask != 0) {
            if (const char* hit = confirm(data, at, mask, needle))
                return hit;
        }
    }
    return nullptr;
}
#endif

const char* findNeedle(const char* data, size_t size, QByteArrayView needle)
{
    size_t at = 0;
#if defined(__x86_64__)
    // A needle of one byte goes straight to memmem, as the size - 2 in confirm() would wrap
    // around. The CPU is asked once, on the first call that gets here.
    if (needle.size() >= 2) {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (const char* hit = avx2 ? findAvx2(data, size, needle, at) : findSse2(data, size, needle, at))
            return hit;
    }
#endif
    // What the blocks left: the end, or all of it.
    return static_cast<const char*>(::memmem(data + at, size - at, needle.data(), size_t(needle.size())));
}

} // namespace

// A root that cannot be opened gives an empty list. The root itself may be a symbolic link, unlike
// what lies below it. The order is that of readdir(), not sorted.
QList<UsageTracker::Found> UsageTracker::files(const QString& root, const QDateTime& since)
{
    QList<Found> found;
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    walk(fd, root, since.toMSecsSinceEpoch(), 0, found);
    return found;
}

// Applies the tests walk() makes for ending, kind and time, but not its rule on dot names. Only
// the last part of the path is barred from being a link.
std::optional<UsageTracker::Found> UsageTracker::file(const QString& path, const QDateTime& since)
{
    struct stat info {};
    if (!path.endsWith(QLatin1String(".jsonl"))
        || ::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(info.st_mode))
        return std::nullopt;
    const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    if (modifiedMs < since.toMSecsSinceEpoch())
        return std::nullopt;
    return Found {path, modifiedMs, quint64(info.st_size), quint64(info.st_dev), quint64(info.st_ino)};
}

namespace {

// Filled by position, so the order here has to be that of LinePosition's members.
ForeignFile::LinePosition linePosition(const UsageTracker::Position& at)
{
    return {at.offset, at.searched, at.device, at.inode, at.head};
}

// The `next` position is spread over the result: end, searched, device, inode and head are the
// values linePosition() takes, so the Position for the following read can be built from them.
UsageTracker::Appended appendedOf(ForeignFile::AppendedLines read)
{
    UsageTracker::Appended result;
    result.data = std::move(read.data);
    result.start = read.start;
    result.end = read.next.offset;
    result.restarted = read.restarted;
    result.device = read.next.device;
    result.inode = read.next.inode;
    result.head = read.next.head;
    result.more = read.more;
    result.skipped = read.skipped;
    result.searched = read.next.scanned;
    return result;
}

} // namespace

std::optional<UsageTracker::Appended> UsageTracker::appendedLines(
    const QString& path, const Position& after, qint64 maxBytes)
{
    std::optional<ForeignFile::AppendedLines> read = ForeignFile::appendedLines(
        path, linePosition(after), maxBytes, maxBytes * searchSlices, ForeignFile::Links::refuse, readBytes);
    if (!read)
        return std::nullopt;
    return appendedOf(std::move(*read));
}

// The answer of `take` goes back to forEachAppended(). The result tells whether that call gave a
// value, not what `take` answered.
bool UsageTracker::forEachSlice(const QString& path, const Position& after, const std::function<bool(Appended&&)>& take)
{
    return ForeignFile::forEachAppended(path, linePosition(after), sliceBytes, sliceBytes * searchSlices,
               ForeignFile::Links::refuse, readBytes,
               [&take](const ForeignFile::AppendedLines& read) { return take(appendedOf(read)); })
        .has_value();
}

// Calls `line` once for a line however many hits it has, without its newline and with its offset
// in `buffer`. A last line that has no newline is reported too.
void UsageTracker::forEachLine(QByteArrayView buffer, const QList<QByteArray>& markers,
    const std::function<void(QByteArrayView line, qsizetype offset)>& line)
{
    const char* const base = buffer.data();
    const qsizetype total = buffer.size();
    qsizetype start = 0;
    if (markers.size() == 1 && !markers.front().isEmpty()) {
        // One marker: search the buffer for it, not each line, and take the
        // line around each hit; the bytes of lines without it are passed
        // over once.
        const QByteArray& marker = markers.front();
        // `start` is at the beginning of a line in each round, so if no newline lies before the
        // hit, the line begins at `start`. With marker X and the lines a, bXb and X, the hit at 3
        // gives the line at 2, and the search goes on at 6.
        while (start < total) {
            const char* hit = findNeedle(base + start, size_t(total - start), marker);
            if (!hit)
                return;
            const qsizetype at = hit - base;
            const void* feedBefore = ::memrchr(base + start, '\n', size_t(at - start));
            const qsizetype lineStart = feedBefore ? static_cast<const char*>(feedBefore) - base + 1 : start;
            const void* feed = std::memchr(base + at, '\n', size_t(total - at));
            const qsizetype end = feed ? static_cast<const char*>(feed) - base : total;
            line(QByteArrayView(base + lineStart, end - lineStart), lineStart);
            // Moving past the newline skips further hits in the same line; after the last line it
            // passes `total` and ends the loop.
            start = end + 1;
        }
        return;
    }
    // For several markers, or a single empty one, each line is tested by itself. Empty lines are
    // left out, and an empty list of markers reports nothing.
    while (start < total) {
        const void* feed = std::memchr(base + start, '\n', size_t(total - start));
        const qsizetype end = feed ? static_cast<const char*>(feed) - base : total;
        const qsizetype length = end - start;
        if (length > 0) {
            for (const QByteArray& marker : markers) {
                if (::memmem(base + start, size_t(length), marker.constData(), size_t(marker.size()))) {
                    line(QByteArrayView(base + start, length), start);
                    break;
                }
            }
        }
        start = end + 1;
    }
}

// UTC and a fixed width make the stamps of four-digit years sort as bytes in time order.
QByteArray UsageTracker::stamp(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + 'Z';
}

namespace {

// The bounds test lets parseMs() call this on text that may be too short. On failure `value` can
// hold a part of the number, so use it only after true.
bool digits(QByteArrayView text, qsizetype at, int count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // Years are taken to start in March, so January and February belong to the year before and a
    // leap day comes last.
    y -= m <= 2;
    // Taking off 399 makes the division round down for negative years, which keeps yoe within 0 to
    // 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Adding -3 to the unsigned month wraps round to the right value: March gives 0, and January,
    // by the other branch, 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the count at 1970-01-01: era 4 and doe 135080 give
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + qint64(doe) - 719468;
}

// `month` indexes the table and has to be 1 to 12, which parseMs() tests before its call.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

// Milliseconds since 1970 in UTC. A fraction is optional, but a zone, Z or an offset, is required,
// and anything after it makes the text invalid.
std::optional<qint64> UsageTracker::parseMs(QByteArrayView text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month)
        || text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour)
        || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;
    qsizetype at = 19;
    qint64 millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int count = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits past the third are cut, not rounded: .1239 gives 123, while .5 is filled up
            // to 500 below.
            if (count < 3)
                millis = millis * 10 + (text[at] - '0');
            ++count;
            ++at;
        }
        if (count == 0)
            return std::nullopt;
        for (int i = count; i < 3; ++i)
            millis *= 10;
    }
    qint64 offsetSec = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        int hours = 0, minutes = 0;
        if (!digits(text, at + 1, 2, hours))
            return std::nullopt;
        qsizetype next = at + 3;
        // The colon is optional, so +02:00 and +0200 read the same.
        if (next < text.size() && text[next] == ':')
            ++next;
        if (!digits(text, next, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSec = sign * (hours * 3600 + minutes * 60);
        at = next + 2;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // Local time east of UTC is ahead of it, so the offset is taken off:
    // 1970-01-01T02:00:00.5+02:00 gives 7200 - 7200 = 0 seconds and thus 500 ms.
    const qint64 seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60
        + second - offsetSec;
    return seconds * 1000 + millis;
}

std::optional<QDateTime> UsageTracker::parseDate(QByteArrayView text)
{
    const std::optional<qint64> ms = parseMs(text);
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc());
}

} // namespace pomarel
