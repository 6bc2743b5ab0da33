#pragma once

#include "Model/TokenUsage.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

namespace pomarel::test::UsageCorpus {

// A generated folder of Claude Code transcripts that look like real ones:
// per session file, user prompts, large tool results and assistant messages
// (each written on one line per content block, with the same ids and usage),
// spread over a range of time.
struct Options {
    QString claudeRoot; // the "projects" folder to fill
    int files = 10;
    int messagesPerFile = 40; // assistant messages (turns) per file
    int toolResultBytes = 4000; // typical size of a tool result line's payload
    QDateTime first; // the first and last timestamp of the corpus
    QDateTime last;
    quint32 seed = 1;
    // Share of usage lines written without a message id and request id.
    double withoutIds = 0.0;
    // A message written on two lines carries on its first line the usage
    // streamed so far (its output tokens not all counted yet), as streaming
    // transcripts do; the last line holds the message's usage.
    bool growingRepeats = false;
};

struct Totals {
    // The distinct assistant messages' usage per day key and model.
    QHash<QString, QHash<QString, TokenUsage>> byDayModel;
    qint64 bytes = 0;
    int usageLines = 0;
};

// Writes the corpus; the totals are what a correct reader counts in
// `calendar`'s days (each message once).
Totals write(const Options& options, const Calendar& calendar);

// Appends one assistant line with `outputTokens` to `file`, stamped `at`.
void appendMessage(const QString& file, const QDateTime& at, qint64 outputTokens, const QString& id);

} // namespace pomarel::test::UsageCorpus
