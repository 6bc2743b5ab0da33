/*
 * Picks the words a push shows for an agent, a held ask or a transcript, and leaves the printable
 * form and the cut to RelayMessage::Event. A plan is first narrowed by firstLine() and a
 * transcript entry by assistantText(); what remains then goes through line(). An empty optional
 * means there is nothing to show and is handed up to the caller as it is. Nothing is remembered
 * from one call to the next.
 */
#include "Services/Phone/NotificationText.h"

#include "Services/Transcript/TranscriptFile.h"
#include "Shared/JSONValue.h"
#include "Shared/TextMeasure.h"

#include <QStringList>

namespace pomarel {

// The set is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QSet<QString>& NotificationText::editTools()
{
    static const QSet<QString> tools {QStringLiteral("Write"), QStringLiteral("Edit"), QStringLiteral("MultiEdit"),
        QStringLiteral("NotebookEdit")};
    return tools;
}

std::optional<QString> NotificationText::line(const QString& text, qsizetype max)
{
    return RelayMessage::Event::line(text, max);
}

std::optional<QString> NotificationText::title(const AgentRow& row, bool titlesEnabled)
{
    // With titles switched off the task title is withheld here, so titleLine() has only the
    // project, the folder and the branch to work from.
    return RelayMessage::Event::titleLine(
        titlesEnabled ? row.taskTitle : std::nullopt, row.project(), row.cwd(), row.gitBranch());
}

std::optional<QString> NotificationText::detail(const RelayMessage::PendingAsk& ask)
{
    using Kind = RelayMessage::PendingAsk::Kind;
    switch (ask.kind) {
    case Kind::permission: {
        // A permission that names no tool matches neither Bash nor an edit tool and ends in the
        // generic wording.
        const QString tool = ask.tool.value_or(QString());
        if (!ask.summary)
            return line(tr("Wants to use %1").arg(tool), detailScalars);
        if (tool == u"Bash")
            return line(tr("Wants to run: %1").arg(*ask.summary), detailScalars);
        if (editTools().contains(tool))
            return line(tr("Wants to edit: %1").arg(*ask.summary), detailScalars);
        // The summary of any other tool is left out on purpose of this branch: only the tool's
        // name is shown.
        return line(tr("Wants to use %1").arg(tool), detailScalars);
    }
    case Kind::question:
        if (!ask.questions || ask.questions->isEmpty())
            return std::nullopt;
        // An ask may hold several questions; the first one stands for them all.
        return line(ask.questions->first().question, detailScalars);
    case Kind::plan:
        if (!ask.plan)
            return std::nullopt;
        if (const std::optional<QString> first = firstLine(*ask.plan))
            return line(*first, detailScalars);
        return std::nullopt;
    }
    return std::nullopt;
}

// Goes line by line, with `at` at the start of the current one. For "##\n  ## Fix login \nmore"
// the first line is marks only, so `from` reaches `end` and the loop moves on; the second gives
// "Fix login".
std::optional<QString> NotificationText::firstLine(const QString& text)
{
    static const auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028'
            || c == u'\u2029';
    };
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && !isBreak(text[end]))
            ++end;
        qsizetype from = at;
        while (from < end && (text[from] == u'#' || text[from].isSpace()))
            ++from;
        qsizetype to = end;
        while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
            --to;
        if (to > from)
            return text.sliced(from, to - from);
        // Steps over the break itself. A "\r\n" pair therefore yields an empty line in between,
        // which is skipped like any blank one; after the last line `at` passes the size and the
        // loop ends.
        at = end + 1;
    }
    return std::nullopt;
}

namespace {

// The text of an assistant line of the main conversation; nothing for any
// other line.
std::optional<QString> assistantText(const QByteArray& data)
{
    const std::optional<JSONValue> line = JSONValue::parse(data);
    if (!line || !line->isObject() || line->stringMember(u"type") != QStringLiteral("assistant"))
        return std::nullopt;
    // Only an explicit true marks a side conversation: an entry without the member counts as the
    // main one.
    if (const auto sidechain = (*line)[u"isSidechain"]; sidechain && sidechain->boolValue() == true)
        return std::nullopt;
    const std::optional<JSONValue> message = (*line)[u"message"];
    const std::optional<JSONValue> content = message ? (*message)[u"content"] : std::nullopt;
    if (!content)
        return std::nullopt;
    // The content is either one plain string or an array of typed blocks, and both forms are read.
    if (const std::optional<QString> text = content->stringValue())
        return text;
    const JSONValue::Array* blocks = content->arrayValue();
    if (!blocks)
        return std::nullopt;
    QStringList texts;
    for (const JSONValue& block : *blocks) {
        if (!block.isObject() || block.stringMember(u"type") != QStringLiteral("text"))
            continue;
        if (const std::optional<QString> text = block.stringMember(u"text"))
            texts.append(*text);
    }
    // With no text block this is an empty string, not an empty optional; lastReply() leaves it to
    // line() to decide whether anything was said.
    return texts.join(u' ');
}

} // namespace

std::optional<QString> NotificationText::lastReply(const QString& transcript)
{
    const TranscriptFile file(transcript);
    const QList<TranscriptFile::Line> lines = file.lines(file.end(), replyLines);
    // Walked from the back, so the newest usable reply ends the search.
    for (auto entry = lines.crbegin(); entry != lines.crend(); ++entry) {
        if (const std::optional<QString> text = assistantText(entry->data)) {
            // A line that only calls tools says nothing: the one before it may.
            if (std::optional<QString> said = line(*text, detailScalars))
                return said;
        }
    }
    return std::nullopt;
}

} // namespace pomarel
