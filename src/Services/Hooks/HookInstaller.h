#pragma once

#include "Shared/JSONSettingsFile.h"

#include <QString>
#include <functional>
#include <optional>

namespace pomarel::AgentEventURL {
struct Hook;
}

namespace pomarel::HookInstaller {

// How a hook-table row is put into its agent's configuration.
enum class Method {
    mergeJSON, // merge hook groups into the "hooks" object of a JSON settings file
    mergeNamed, // set named top-level hook keys of a JSON file
    ownFile, // the snippet is the whole file
    manual, // the user pastes the snippet by hand
};

// Whether a row's hooks are in its file.
enum class State {
    installed,
    notInstalled,
    // The file exists but cannot be read, is not JSON, or is JSON of another
    // shape than the agent's settings have: apply() leaves it alone.
    unreadable,
    // The hooks are not in the file, and apply() must not replace it: the
    // user cannot write it (a read-only mode such as 0444 included), or it
    // has other names (hard links) that a replacement would part from it.
    notWritable,
};

enum class InstallError {
    manual, // the row cannot be applied automatically
    unreadable, // the existing file cannot be read or is not of the expected JSON shape
    noSnippet, // an own-file row with nothing to write
    notWritable, // the file is read-only or has hard links (see State::notWritable)
    fileSystem, // a folder, backup or file could not be written
};

struct ApplyError {
    InstallError error;
    QString message; // in plain words, naming the file
};

// Where a row's file lives under `home`: its "~/"-relative path appended.
QString filePath(const AgentEventURL::Hook& hook, const QString& home);

// Whether `hook` is installed in its file under `home`. Never fails; for
// State::unreadable, `problem` (when given) says why. Reads the file, and may
// wait for another program rewriting it: run it off the main thread.
State state(const AgentEventURL::Hook& hook, const QString& home, JSONSettingsFile::Problem* problem = nullptr);

// Installs `hook` into its file under `home`: merges its hook groups (dropping
// Pomarel's earlier hooks for the same events), sets its named keys, or writes
// the whole file. Before the first change to an existing file a copy of it is
// kept beside it as "<name>.pomarel-backup" with the file's mode; later
// applies leave that copy alone. The file is replaced atomically, keeps its
// mode (a new file gets 0600), and when it is a symbolic link its target is
// written and the link kept. A file that is unreadable or not writable (see
// State) is never written or backed up. Values the change does not touch keep
// their meaning exactly, numbers in the text they were written in. A change
// that would make the file larger than can be read back is refused; an edit
// someone else makes to the file meanwhile is kept (the change starts over
// from it). Reads and writes files: run it off the main thread.
std::optional<ApplyError> apply(const AgentEventURL::Hook& hook, const QString& home);
// As above, calling `afterRead` between each read of the file and its
// replacement (where another program's edit would fall).
std::optional<ApplyError> apply(
    const AgentEventURL::Hook& hook, const QString& home, const std::function<void()>& afterRead);

} // namespace pomarel::HookInstaller
