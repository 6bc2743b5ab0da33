#pragma once

#include <QString>

namespace pomarel::test {

// Sets the modification time of `path` to `seconds` after 1970, so tests
// control when a reader sees a file as changed.
void setModificationTime(const QString& path, qint64 seconds);
// Makes a FIFO at `path`.
void makeFifo(const QString& path);

} // namespace pomarel::test
