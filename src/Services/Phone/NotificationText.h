#pragma once

#include "Model/AgentRow.h"
#include "Shared/RelayMessage.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// The short texts of a push to the phone: a title naming the agent's task and
// a detail saying what a held ask wants or what the agent last said. Each is
// one printable line, cut with "…" so that a push stays small and reads well
// on a lock screen. Lengths count Unicode scalars. Pure, callable from any
// thread; lastReply() reads a file and belongs off the main thread.
class NotificationText {
    Q_DECLARE_TR_FUNCTIONS(NotificationText)

public:
    NotificationText() = delete;

    static constexpr qsizetype titleScalars = RelayMessage::Event::maxTitleScalars;
    static constexpr qsizetype detailScalars = RelayMessage::Event::maxDetailScalars;
    // Lines read from the end of a transcript for its last reply.
    static constexpr int replyLines = 60;

    // The tools that edit files.
    static const QSet<QString>& editTools();

    // The agent's task title (when `titlesEnabled`), else its project, else
    // its folder's name; then its branch; joined by " · ".
    static std::optional<QString> title(const AgentRow& row, bool titlesEnabled);
    // What a held ask wants: the command, the file or the tool of a
    // permission, a question's text, or a plan's first line.
    static std::optional<QString> detail(const RelayMessage::PendingAsk& ask);
    // The last thing the agent said in the main conversation (not a
    // subagent's) of a Claude Code transcript, looking at its last
    // replyLines lines only. Nothing when there is none or the file cannot
    // be read.
    static std::optional<QString> lastReply(const QString& transcript);
    // `text` as one line of at most `max` scalars.
    static std::optional<QString> line(const QString& text, qsizetype max);

private:
    // The first line with something besides "#" marks and white space, from
    // its first other character, trimmed of spaces and tabs.
    static std::optional<QString> firstLine(const QString& text);
};

} // namespace pomarel
