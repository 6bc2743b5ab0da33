#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// A repository root (the folder holding the `.git` entry) and its current
// branch: the branch name, the abbreviated commit of a detached HEAD, or
// nothing when HEAD is not recognised.
struct GitRepository {
    QString root;
    std::optional<QString> branch;

    bool operator==(const GitRepository&) const = default;
};

} // namespace pomarel
