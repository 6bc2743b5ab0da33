#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// Finds a Claude Code session's transcript among the project folders.
struct TranscriptLocator {
    // Whether `sessionId` is a session id: 8-4-4-4-12 hexadecimal digits
    // (either case) joined by hyphens. Anything else never reaches a path.
    static bool isSessionId(const QString& sessionId);
    // The resolved path of "<projects>/<project>/<sessionId>.jsonl" for the
    // first project folder by name that holds it (not a directory, and still
    // inside the projects folder once links are resolved), or nothing.
    static std::optional<QString> url(const QString& sessionId, const QString& projects);
    // ~/.claude/projects of the current user.
    static QString defaultProjects();
};

} // namespace pomarel
