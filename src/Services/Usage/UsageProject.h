#pragma once

#include "Model/GitRepository.h"

#include <QString>
#include <optional>

namespace pomarel::UsageProject {

// The project usage is booked under: the top folder name of the repository
// that holds the working folder, else the working folder's own name, else
// "—" (no folder, an empty one, or "/").
QString name(const std::optional<QString>& cwd, const std::optional<GitRepository>& repository);

} // namespace pomarel::UsageProject
