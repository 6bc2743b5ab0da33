#pragma once

#include <QtGlobal>
#include <optional>

namespace pomarel::ProcMemory {

// The resident memory of `pid` in bytes (/proc/<pid>/statm); nothing when
// the process is gone or unreadable.
std::optional<quint64> residentBytes(qint32 pid);

// Parses the text of a statm file: the second field (resident pages) times
// `pageSize`.
std::optional<quint64> parseStatm(const char* data, std::size_t size, quint64 pageSize);

} // namespace pomarel::ProcMemory
