/*
 * Maps session statuses to their file words and back; reading searches the words that writing
 * uses, so each word is spelled in one place.
 */
#include "Model/ClaudeSession.h"

namespace pomarel {

std::optional<ClaudeSession::Status> ClaudeSession::statusFromRaw(QStringView raw)
{
    // A new status must join this list, or its word reads as nothing.
    for (Status status : {Status::busy, Status::shell, Status::idle, Status::waiting}) {
        if (raw == rawValue(status))
            return status;
    }
    return std::nullopt;
}

QString ClaudeSession::rawValue(Status status)
{
    switch (status) {
    case Status::busy:
        return QStringLiteral("busy");
    case Status::shell:
        return QStringLiteral("shell");
    case Status::idle:
        return QStringLiteral("idle");
    case Status::waiting:
        return QStringLiteral("waiting");
    }
    return {};
}

} // namespace pomarel
