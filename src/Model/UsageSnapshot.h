#pragma once

#include "Model/CodexLimits.h"
#include "Model/CostSample.h"
#include "Model/TokenUsage.h"
#include "Model/UsageKey.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One day's usage as of one tracker update: Claude Code and Codex tokens and
// cost per session and per project, agent and model, the Claude spend of the
// last hour and the Codex rate-limit readings of the last six hours.
struct UsageSnapshot {
    // The day key ("YYYY-MM-DD") of the day the figures belong to. A snapshot
    // taken before midnight keeps naming that day after it, so its figures
    // are never written under the next day.
    QString day;
    // Claude Code usage per session id ("" for lines without one).
    QHash<QString, TokenUsage> claudeBySession;
    // All of the day's Claude Code usage.
    TokenUsage claudeTotal;
    // The day's Codex tokens over every session file.
    qint64 codexTokens = 0;
    // The newest Codex rate-limit reading of the day.
    std::optional<CodexLimits> codexLimits;
    // Usage per project, agent and model, both agents together; Codex entries
    // carry input tokens only.
    QHash<UsageKey, TokenUsage> byKey;
    // Claude Code cost points of the hour before the update, oldest first.
    QList<CostSample> claudeRecent;
    // Codex rate-limit readings of the six hours before the update, oldest first.
    QList<CodexLimitSample> codexLimitSamples;

    // `byKey` summed per project, whatever the agent and model.
    QHash<QString, TokenUsage> byProject() const;

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

} // namespace pomarel
