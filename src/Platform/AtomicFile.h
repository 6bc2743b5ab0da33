#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace pomarel::AtomicFile {

// Replaces the file at `path` with `data` so that readers see either the old
// or the new contents, never a part: writes a temporary file in the same
// folder with mode `mode`, flushes it to disk, renames it over `path` and
// flushes the folder, so the new contents survive a crash once this returns.
// The folder must exist. False with a plain-words reason in `error` otherwise;
// the temporary file is then removed and `path` left as it was (except when
// only the last flush of the folder failed: the new contents are in place
// but may not survive a crash).
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, mode_t mode = 0600);

// The file that writing to `path` would change: `path` itself, or, when it is
// a symbolic link, the end of its chain of links (which need not exist yet).
// A replacement must be written there, or the rename would put a plain file
// in place of the link. Nothing, with the reason in `error`, for a chain that
// is too long or loops.
std::optional<QString> linkTarget(const QString& path, QString* error = nullptr);

enum class CreateOutcome { created, exists, failed };
// Creates `path` only when nothing (not even a dangling link) is there yet,
// with exactly `mode` and `data`, flushed to disk. The file appears whole or
// not at all: it is written unnamed (or under a temporary name where the file
// system has no unnamed files) and given its name once complete, so a crash
// or kill midway never leaves a part at `path`. `exists` leaves whatever is
// there alone; `failed` sets `error`. The folder must exist.
CreateOutcome createNew(const QString& path, const QByteArray& data, mode_t mode, QString* error = nullptr);

// As createNew, with the contents of the regular file `source` (a link is not
// followed), read in pieces.
CreateOutcome copyNew(const QString& source, const QString& path, mode_t mode, QString* error = nullptr);

} // namespace pomarel::AtomicFile
