#pragma once

#include "Model/ClaudeSession.h"
#include "Platform/ForeignFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel {

// Reads Claude Code's session files ("<pid>.json" in ~/.claude/sessions), one
// per running Claude Code process. The caller keeps the reader from refresh to
// refresh: a file is read and parsed again only when its stamp (modification
// time, size, identity) changed, so an unchanged folder costs one listing and
// a stat per file.
// Not for concurrent use; give each task its own reader.
struct ClaudeSessionReader {
    // Session files are a few hundred bytes; anything past this is not one.
    static constexpr qint64 maxFileBytes = 1 << 20;

    struct CacheEntry {
        ForeignFile::Stamp modifiedAt;
        std::optional<ClaudeSession> session;
    };

    // The folder to read.
    QString directory = defaultDirectory();
    // File name to what the last listing saw in it.
    QHash<QString, CacheEntry> cache;

    // The sessions of the folder by pid (a later file with the same pid
    // replaces an earlier one). A missing folder gives none.
    QHash<qint32, ClaudeSession> sessions();

    // The session of the Claude Code process `pid`, read now from its file
    // ("<pid>.json" in `folder`); nothing when there is none or it names
    // another process.
    static std::optional<ClaudeSession> read(const QString& folder, qint32 pid);

    // One session file's bytes as a session; nothing when they are not JSON,
    // not an object, or lack a 32-bit "pid" or a non-empty "sessionId".
    static std::optional<ClaudeSession> parse(const QByteArray& bytes);

    // ~/.claude/sessions of the current user.
    static QString defaultDirectory();
};

} // namespace pomarel
