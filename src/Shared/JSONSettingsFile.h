#pragma once

#include "Shared/JSONValue.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// Editing another program's JSON settings file (an agent's settings.json)
// the way its owner expects: values the edit does not touch keep the text
// they were written in, the file keeps its mode and its links (a symbolic
// link's target is written, the link kept), a read-only file or one with
// other names (hard links) is refused rather than replaced, nothing is
// written that could not be read back, and a change someone else made after
// the file was read is never overwritten.
namespace pomarel::JSONSettingsFile {

// Settings files are small; anything larger is not one.
inline constexpr qint64 maxBytes = 64 * 1024 * 1024;

// The file as it was read.
struct Snapshot {
    QString target; // the file itself, or the end of its chain of links
    bool exists = false;
    QByteArray bytes;
    mode_t mode = 0600;
    uid_t owner = 0;
    gid_t group = 0;
    // Why the file must not be replaced; empty when it may be.
    QString notWritable;
};

// Reads the file at `path` (shown as `path` in messages). A missing file is a
// snapshot that does not exist; nothing, with the reason in `error`, for a
// link loop, anything that is not a regular file (a FIFO is never waited
// on), or a file that cannot be read or is larger than maxBytes.
std::optional<Snapshot> read(const QString& path, QString* error);

// The snapshot's top-level object: empty for a missing or blank file,
// nothing (with the reason in `error`) for one that is not a JSON object.
std::optional<JSONValue::Object> object(const QString& path, const Snapshot& snapshot, QString* error);

// `object` as the file's new text: indented, with a final line feed.
std::optional<QByteArray> encoded(const JSONValue::Object& object);

struct WriteError {
    enum class Kind {
        notWritable, // read-only or hard-linked: see Snapshot::notWritable
        tooLarge, // the new text would be larger than maxBytes
        changed, // someone else changed the file after it was read
        fileSystem, // a folder, backup or file could not be written
    };
    Kind kind;
    QString message; // in plain words, naming the file
};

// Replaces the file read as `snapshot` with `contents`. Before the first
// change to an existing file its text is kept as `backup` (when given) with
// the file's mode; an existing backup is left alone. Just before the
// replacement the file is read again and compared with the snapshot, so an
// edit made meanwhile is reported (WriteError::Kind::changed: read again and
// start over) instead of lost.
std::optional<WriteError> replace(
    const QString& path, const Snapshot& snapshot, const QByteArray& contents, const QString& backup);

} // namespace pomarel::JSONSettingsFile
