#pragma once

#include "Shared/RelayMessage.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace pomarel {

// The slash commands and skills a Claude Code agent accepts, gathered from
// Claude Code's own folders: the built-in commands, then the project's and
// the user's skills ("skills/<name>/SKILL.md") and commands ("commands/**/
// *.md"), then those of installed plugins (named "plugin:name"). Read afresh
// on each call, off the main thread: every file is opened without blocking
// and read only when it is a regular file, at most 64 KiB of it, and a file
// whose resolved path leaves its folder is skipped. Never fails: what cannot
// be read is left out, and the built-ins are always there.
struct SkillCatalog {
    // The most bytes read of one skill or command file.
    static constexpr qint64 fileBytes = 65536;
    // The most characters of a description or hint.
    static constexpr qsizetype textCharacters = 120;

    // The built-ins, the project's (when `cwd` is given and not empty), the
    // user's and the plugins' skills, the first of each name kept, at most
    // RelayMessage::Skill::maxCount.
    static QList<RelayMessage::Skill> list(const std::optional<QString>& cwd, const QString& home);

    // The "key: value" pairs between a first line "---" and the next "---".
    static QMap<QString, QString> frontMatter(const QString& text);
};

} // namespace pomarel
