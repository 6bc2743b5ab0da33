#pragma once

#include "Shared/JSONValue.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// Editing another program's JSON settings file (an agent's settings.json)
// the way its owner expects: values the edit does not touch keep their
// meaning (the file is written anew, indented, so their spelling, key order
// and indentation may change), the file keeps its mode, owner and links (a
// symbolic link's target is written, the link kept), a read-only file or one
// with other names (hard links) is refused rather than replaced, nothing is
// written that could not be read back, and a change someone else made after
// the file was read is not overwritten (see replace for the one instant that
// remains).
//
// Run as root for a file in another user's folder, nothing is done by path
// after the folder is opened: the folder's owner may swap a link in at any
// moment, so a link there is not followed, the new file and the backup are
// given their owner and mode through their descriptors before they have
// names, and every step works in the folder as it was opened.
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
    // The folder holding `target` when it was read (zero when it was missing),
    // so that a folder put in its place meanwhile is never written.
    quint64 folderDevice = 0;
    quint64 folderInode = 0;
};

// Why a file is not taken as a settings object; each has its own message.
enum class Problem {
    cannotRead, // no permission, a link loop, an input or output error
    linkRefused, // run as root: a symbolic link in a folder of another user's
    notRegularFile, // a FIFO, device, folder or socket
    tooLarge, // larger than maxBytes
    changedWhileRead, // another program was writing it while it was read
    notUTF8, // its text is not UTF-8
    notJSON, // not JSON at all
    notObject, // valid JSON, but not an object
    unexpectedShape, // an object whose entries are not of the shape its reader needs
};

// Reads the file at `path` (shown as `path` in messages). A missing file is a
// snapshot that does not exist; nothing, with the reason in `error` (and
// `problem`, when given), for a link loop, anything that is not a regular
// file (a FIFO is never waited on), a file that cannot be read or is larger
// than maxBytes, one that keeps changing while it is read, and, run as root,
// a link in a folder another user owns. A file that reads blank but was
// changed within the last moments is being rewritten in place (emptied, then
// written): it is read again until its writer is done, for a few seconds at
// most, so this may sleep: never call it on the main thread.
std::optional<Snapshot> read(const QString& path, QString* error, Problem* problem = nullptr);

// The snapshot's top-level object: empty for a missing or blank file,
// nothing (with the reason in `error` and `problem`) for one that is not
// UTF-8 text, not JSON or not a JSON object. Text that is no JSON object but
// differs from what the file holds now was caught half written by another
// program: that is what it is reported as.
std::optional<JSONValue::Object> object(
    const QString& path, const Snapshot& snapshot, QString* error, Problem* problem = nullptr);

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
// the file's mode and owner; an existing backup is left alone, and an empty
// file gets none (a backup is never empty). After the new file is written
// and flushed, just before it takes the file's name, the file is read again
// and compared with the snapshot, so an edit made meanwhile is reported
// (WriteError::Kind::changed: read again and start over) instead of lost.
// What remains: an edit saved in the instant between that last comparison
// and the rename, and an in-place write by a program that opened the old
// file before the rename and writes it after, are lost.
std::optional<WriteError> replace(
    const QString& path, const Snapshot& snapshot, const QByteArray& contents, const QString& backup);

// For a test playing the program that rewrites the file in place: called
// each time read() waits for such a writer to finish.
void setRewriteWaitObserver(std::function<void()> observer);

} // namespace pomarel::JSONSettingsFile
