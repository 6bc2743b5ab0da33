#pragma once

#include "Model/OrcaAgentState.h"
#include "Platform/ForeignFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel {

// Reads the Orca terminal app's status file, where Orca records the latest
// hook state of every agent pane it hosts, into states by pane key (the
// agent's ORCA_PANE_KEY). The caller keeps the reader from refresh to refresh;
// the file is read only when its stamp (modification time, size, identity)
// changed. Not for concurrent use.
struct OrcaStatusReader {
    // The status file holds one small entry per open pane.
    static constexpr qint64 maxFileBytes = 8 << 20;

    QString url = defaultURL();
    // The file's stamp (modification time, size, identity) when it was last
    // decoded.
    std::optional<ForeignFile::Stamp> modifiedAt;
    // The states decoded then.
    QHash<QString, OrcaAgentState> cached;
    // The stamp of the file last refused (unreadable, too large, not
    // decodable), so that the same file is not read again at every refresh.
    std::optional<ForeignFile::Stamp> refusedAt;

    // The states by pane key. A missing file empties the reader; a file that
    // cannot be read or decoded (not a regular file, too large, not JSON, no
    // "entries") leaves the last good states, and is tried again once it
    // changed.
    QHash<QString, OrcaAgentState> states();

    // The states of a status file's bytes; nothing when they are not a JSON
    // object with an "entries" object. Entries without a known state or a
    // start time are left out.
    static std::optional<QHash<QString, OrcaAgentState>> decode(const QByteArray& bytes);

    // Orca's status file under the user's configuration folder
    // ($XDG_CONFIG_HOME/Orca/agent-hooks/last-status.json).
    static QString defaultURL();
};

} // namespace pomarel
