#pragma once

#include <QHashFunctions>
#include <QSet>

namespace pomarel {

// Marks of a dev row that looks left over.
enum class RowFlag {
    parentExited,
    folderDeleted,
    idle,
};

inline size_t qHash(RowFlag flag, size_t seed = 0)
{
    return ::qHash(int(flag), seed);
}

using RowFlags = QSet<RowFlag>;

} // namespace pomarel
