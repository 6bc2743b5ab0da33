/*
 * Finds a process's resident memory by taking its statm text in one read and passing it to a
 * parser that touches no file and turns the page count into bytes.
 */
#include "Platform/ProcMemory.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pomarel::ProcMemory {

std::optional<quint64> parseStatm(const char* data, std::size_t size, quint64 pageSize)
{
    // "size resident shared text lib data dt", all in pages.
    std::size_t i = 0;
    while (i < size && data[i] != ' ')
        ++i;
    if (i == 0 || i >= size)
        return std::nullopt;
    ++i;
    quint64 pages = 0;
    std::size_t digits = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i, ++digits)
        pages = pages * 10 + quint64(data[i] - '0');
    // Eighteen digits keep the count below 10^18, which fits 64 bits; longer runs are refused.
    // With 4096-byte pages, "1200 345 80" skips 1200 and gives 345 * 4096 = 1413120.
    if (digits == 0 || digits > 18)
        return std::nullopt;
    return pages * pageSize;
}

std::optional<quint64> residentBytes(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    static const quint64 pageSize = quint64(::sysconf(_SC_PAGESIZE));
    return parseStatm(buffer, std::size_t(n), pageSize);
}

} // namespace pomarel::ProcMemory
