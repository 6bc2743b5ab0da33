#pragma once

#include "Platform/ForeignFile.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace pomarel::AtomicFile {

// A file's new owner, given through its descriptor before it has a name.
struct Owner {
    uid_t user = 0;
    gid_t group = 0;
};

// What a replacement is, besides its contents.
struct Replacement {
    mode_t mode = 0600;
    // Run as root for a file of another user's: the new file is theirs before
    // it takes its name, so nothing is ever given away by path.
    std::optional<Owner> owner;
    // The last look, after the new file is complete and flushed, just before
    // the rename: false leaves the old file in place (WriteOutcome::declined).
    std::function<bool()> stillCurrent;
};

enum class WriteOutcome { written, declined, failed };

// Replaces the file `name` in the open folder `folder` with `data` so that
// readers see either the old or the new contents, never a part: the new file
// is written unnamed (or under a temporary name where the file system has no
// unnamed files), given mode and owner through its descriptor, flushed to
// disk, named with a temporary name of its own (see removeStaleTemporaries)
// and renamed over `name`; then the folder is flushed, so the new contents
// survive a crash once this returns. Every step works in the folder as it was
// opened, whatever its path names by then. `written`, when given, gets the
// stamp of the file actually written (read through its descriptor), so an
// edit that lands after the rename is never taken for this write. `failed`
// sets `error` (a plain-words reason naming `shownAs`) and leaves `name` as it
// was (except when only the last flush of the folder failed: the new contents
// are in place but may not survive a crash).
WriteOutcome replaceAt(int folder, const QString& name, const QByteArray& data, const Replacement& how,
    const QString& shownAs, QString* error = nullptr, ForeignFile::Stamp* written = nullptr);

// replaceAt for the file at `path`, whose folder must exist.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, mode_t mode = 0600,
    ForeignFile::Stamp* written = nullptr);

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

// As createNew, for `name` in the open folder `folder`, given `owner` (when
// set) through its descriptor before it has a name.
CreateOutcome createNewAt(int folder, const QString& name, const QByteArray& data, mode_t mode,
    const std::optional<Owner>& owner, const QString& shownAs, QString* error = nullptr);

// As createNew, with the contents of the regular file `source` (a link is not
// followed), read in pieces.
CreateOutcome copyNew(const QString& source, const QString& path, mode_t mode, QString* error = nullptr);

// Removes from `folder` what writers of this program left behind when they
// were killed midway: the temporary names replaceAt gives its files, and the
// private folders named with privateFolderName, when no running writer holds
// them (each holds a lock on its file or folder for as long as the name
// exists). Nothing else is touched. The names removed.
QStringList removeStaleTemporaries(const QString& folder);

// A name for a private working folder beside `name`, which
// removeStaleTemporaries takes for stale once no one holds a lock on it
// (holdFolder): `.<name>.pomarel-tmp.<6 characters>`.
QString privateFolderName(const QString& name);

// Takes the lock that tells removeStaleTemporaries the folder at `path` is in
// use, for as long as the returned descriptor stays open; -1 when it cannot.
int holdFolder(const QString& path);
// As holdFolder, for the folder `name` in the open folder `parent`; a link
// there is not followed.
int holdFolderAt(int parent, const QString& name);

// Removes the folder `name` of the open folder `parent` with everything in
// it. Nothing is done by path: the folder is opened without following a link
// (a link there is never followed, so nothing outside is touched), must be
// the one `held` refers to when `held` is an open descriptor, and its
// entries, and theirs, are removed through descriptors. False when something
// could not be removed.
bool removeFolderAt(int parent, const QString& name, int held = -1);

// The steps of a write, for a test that acts between them: `created` after
// createNew/copyNew gave the new file its name, `written` when a replacement
// is complete and flushed and not yet compared or named, `replaced` after the
// rename; `removing` when removeStaleTemporaries has found a leftover stale
// and is about to remove it. `name` is the file's name in its folder.
enum class Step { created, written, replaced, removing };
void setStepObserver(std::function<void(Step step, const QString& name)> observer);

} // namespace pomarel::AtomicFile
