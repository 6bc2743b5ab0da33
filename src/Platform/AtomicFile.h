#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace pomarel::AtomicFile {

// Replaces the file at `path` with `data` so that readers see either the old
// or the new contents, never a part: writes a temporary file in the same
// folder with mode `mode`, flushes it to disk and renames it over `path`.
// The folder must exist. False with a plain-words reason in `error` otherwise;
// the temporary file is then removed and `path` left as it was.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, mode_t mode = 0600);

} // namespace pomarel::AtomicFile
