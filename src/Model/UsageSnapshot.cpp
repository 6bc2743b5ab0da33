/*
 * Folds usage kept per project, agent and model into one sum per project.
 */
#include "Model/UsageSnapshot.h"

namespace pomarel {

QHash<QString, TokenUsage> UsageSnapshot::byProject() const
{
    QHash<QString, TokenUsage> result;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        result[it.key().project] += it.value();
    return result;
}

} // namespace pomarel
