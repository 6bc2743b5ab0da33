#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// Finds a Claude Code session's transcript among the project folders.
struct TranscriptLocator {
    // Whether `sessionId` may name a transcript file: 1 to 128 letters,
    // digits, "_" and "-". Anything else never reaches a path.
    static bool isSessionId(const QString& sessionId);
    // "<projects>/<project>/<sessionId>.jsonl" of the project folder that
    // holds it (the most recently written one when several do), or nothing.
    static std::optional<QString> url(const QString& sessionId, const QString& projects);
    // ~/.claude/projects of the current user.
    static QString defaultProjects();
};

} // namespace pomarel
