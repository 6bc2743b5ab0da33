#pragma once

#include "Model/GitRepository.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel::GitBranch {

// Files read from a repository (HEAD, a `.git` link file) larger than this are
// not read at all.
inline constexpr qint64 maxFileBytes = 64 * 1024;

// The repository that contains the absolute folder `cwd`, found by walking up
// from it (the root folder itself is never searched). Git is never run.
std::optional<GitRepository> repository(const QString& cwd);

// The branch a HEAD file names: "ref: refs/heads/x" gives "x", another ref is
// returned whole, a commit id gives its first 7 digits, anything else nothing.
std::optional<QString> branch(const QString& headContents);

// The path after "gitdir:" in a `.git` file of a worktree or submodule.
std::optional<QString> gitDirPath(const QString& fileContents);

// The HEAD file to read for the `.git` entry `dotGit` in `folder`: inside it
// when it is a folder, or where its "gitdir:" line points when it is a file.
std::optional<QString> headFile(const QString& dotGit, const QString& folder);

// Repository answers per working folder, reused for ten seconds. Absent
// answers are cached too.
struct Cache {
    struct Entry {
        std::optional<GitRepository> repo;
        quint64 readAtNs = 0;
    };

    static constexpr quint64 maxAgeNs = 10'000'000'000ULL;

    QHash<QString, Entry> entries;

    // The repository of `cwd`: the cached answer when it is younger than ten
    // seconds at `nowNs` (monotonic), else a fresh read that replaces it.
    std::optional<GitRepository> lookup(const QString& cwd, quint64 nowNs);
    // Drops every folder not in `keeping`.
    void prune(const QSet<QString>& keeping);
};

} // namespace pomarel::GitBranch
