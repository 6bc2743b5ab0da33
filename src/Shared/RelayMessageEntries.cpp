/*
 * Encodes conversation entries, subagents and skills, and keeps entries and the skill list within
 * limits. shrunk() halves the bulky members of one entry until it fits or the passes run out.
 * batches() groups entries by encoded size and shortens nothing, so shrinking belongs before it.
 * catalogue() merges built-in and found skills under the single name rule in isValidName().
 */
#include "Shared/RelayMessage.h"
#include "Shared/TextMeasure.h"

#include <QSet>

namespace pomarel {

void RelayMessage::Entry::Diff::write(RecordWriter& out) const
{
    // The keys differ from the member names here: `new` is a C++ keyword and cannot name a member.
    out.set(u"path", path);
    out.set(u"old", oldText);
    out.set(u"new", newText);
}

RelayMessage::Entry::Diff RelayMessage::Entry::Diff::read(RecordReader& in)
{
    Diff made;
    made.path = in.string(u"path");
    made.oldText = in.string(u"old");
    made.newText = in.string(u"new");
    return made;
}

void RelayMessage::Entry::write(RecordWriter& out) const
{
    out.set(u"id", id);
    out.set(u"seq", seq);
    out.setOptional(u"rev", rev);
    out.set(u"ts", ts);
    out.set(u"kind", kind);
    out.setOptional(u"text", text);
    out.setOptional(u"meta", meta);
    out.setOptional(u"images", images);
    out.setOptional(u"error", error);
    out.setOptional(u"part", part);
    out.setOptional(u"parts", parts);
    out.setOptional(u"truncated", truncated);
    out.setOptional(u"name", name);
    out.setOptional(u"summary", summary);
    out.setOptional(u"status", status);
    out.setOptional(u"output", output);
    out.setOptionalRecord(u"diff", diff);
    out.setOptional(u"subagent", subagent);
    out.setOptional(u"activity", activity);
    out.setOptionalRecords(u"questions", questions);
    out.setOptional(u"args", args);
    out.setOptional(u"marker", marker);
}

RelayMessage::Entry RelayMessage::Entry::read(RecordReader& in)
{
    Entry made;
    made.id = in.string(u"id");
    made.seq = in.integer(u"seq");
    made.rev = in.optionalInteger(u"rev");
    made.ts = in.number(u"ts");
    made.kind = in.string(u"kind");
    made.text = in.optionalString(u"text");
    made.meta = in.optionalFlag(u"meta");
    made.images = in.optionalInteger(u"images");
    made.error = in.optionalFlag(u"error");
    made.part = in.optionalInteger(u"part");
    made.parts = in.optionalInteger(u"parts");
    made.truncated = in.optionalFlag(u"truncated");
    made.name = in.optionalString(u"name");
    made.summary = in.optionalString(u"summary");
    made.status = in.optionalString(u"status");
    made.output = in.optionalString(u"output");
    made.diff = in.optionalRecord<Diff>(u"diff");
    made.subagent = in.optionalFlag(u"subagent");
    made.activity = in.optionalString(u"activity");
    made.questions = in.optionalRecords<Question>(u"questions");
    made.args = in.optionalString(u"args");
    made.marker = in.optionalString(u"marker");
    return made;
}

std::optional<QByteArray> RelayMessage::Entry::encoded() const
{
    return encodedRecord(*this);
}

namespace {

// Twelve halvings leave about 1/4096 of a text, so 4 MiB of output ends near 1 KiB.
constexpr int maxShrinkPasses = 12;
constexpr qsizetype questionFloorBytes = 16;

void halve(std::optional<QString>& text)
{
    if (text)
        text = TextMeasure::halved(*text);
}

// Half of `text` by bytes, but never below questionFloorBytes.
void halveAboveFloor(QString& text)
{
    // 40 bytes go to 20, then to 16, and stay there in later passes.
    const qsizetype bytes = TextMeasure::utf8Bytes(text);
    if (bytes > questionFloorBytes)
        text = TextMeasure::leading(text, std::max(bytes / 2, questionFloorBytes), TextMeasure::Unit::utf8Bytes);
}

// Gives up option descriptions before the wording of questions and labels. While any option in the
// list has a description, only descriptions are halved; the rest starts to shrink in the pass
// after the last one is gone.
void shortenQuestions(QList<RelayMessage::Entry::Question>& questions)
{
    bool described = false;
    for (const auto& question : questions) {
        for (const auto& option : question.options)
            described = described || option.description.has_value();
    }
    for (auto& question : questions) {
        if (!described)
            halveAboveFloor(question.question);
        for (auto& option : question.options) {
            if (!described) {
                halveAboveFloor(option.label);
            } else if (option.description) {
                option.description = TextMeasure::halved(*option.description);
                // An emptied description must be removed: has_value() would stay true for "" and
                // keep questions and labels from being shortened.
                if (option.description->isEmpty())
                    option.description.reset();
            }
        }
    }
}

// Gives 0 for an entry that cannot be encoded, which shrunk() takes as small enough and returns as
// it is.
qsizetype entrySize(const RelayMessage::Entry& entry)
{
    const auto bytes = entry.encoded();
    return bytes ? bytes->size() : 0;
}

} // namespace

// Halves the long members of a copy, pass by pass, while it is over maxBytes. An entry that fits
// comes back without the truncated mark being set. One whose size lies in members left alone here,
// such as summary, can still be too large at the end.
RelayMessage::Entry RelayMessage::Entry::shrunk() const
{
    Entry entry = *this;
    for (int pass = 0; pass < maxShrinkPasses && entrySize(entry) > maxBytes; ++pass) {
        halve(entry.output);
        if (entry.diff) {
            entry.diff->oldText = TextMeasure::halved(entry.diff->oldText);
            entry.diff->newText = TextMeasure::halved(entry.diff->newText);
        }
        // Text of other kinds, and user text not marked meta, stays whole.
        if (entry.kind == u"thinking" || (entry.kind == u"user" && entry.meta.value_or(false)))
            halve(entry.text);
        halve(entry.args);
        if (entry.questions)
            shortenQuestions(*entry.questions);
        entry.truncated = true;
    }
    return entry;
}

// Splits entries in order into groups within entriesBudget, counting one byte each for a comma.
// Were the budget 100, costs of 40, 50 and 30 would give {40, 50} and {30}, because 120 is too
// much. An entry over the budget by itself also goes alone.
QList<QList<RelayMessage::Entry>> RelayMessage::batches(const QList<Entry>& entries)
{
    // The first group exists from the start so that last() is valid. An empty input therefore
    // gives one empty group, not an empty list.
    QList<QList<Entry>> made {{}};
    qsizetype used = 0;
    for (const Entry& entry : entries) {
        // An entry that cannot be written costs more than any batch holds:
        // it goes alone.
        const std::optional<QByteArray> bytes = entry.encoded();
        const qsizetype measure = bytes ? bytes->size() + 1 : entriesBudget + 1;
        if (!made.last().isEmpty() && used + measure > entriesBudget) {
            made.append(QList<Entry>());
            used = 0;
        }
        made.last().append(entry);
        used += measure;
    }
    return made;
}

void RelayMessage::Subagent::write(RecordWriter& out) const
{
    out.set(u"id", id);
    out.set(u"name", name);
    out.setOptional(u"summary", summary);
    out.setOptional(u"activity", activity);
}

RelayMessage::Subagent RelayMessage::Subagent::read(RecordReader& in)
{
    Subagent made;
    made.id = in.string(u"id");
    made.name = in.string(u"name");
    made.summary = in.optionalString(u"summary");
    made.activity = in.optionalString(u"activity");
    return made;
}

void RelayMessage::Skill::write(RecordWriter& out) const
{
    out.set(u"name", name);
    out.setOptional(u"description", description);
    out.setOptional(u"hint", hint);
    out.set(u"source", source);
}

RelayMessage::Skill RelayMessage::Skill::read(RecordReader& in)
{
    Skill made;
    made.name = in.string(u"name");
    made.description = in.optionalString(u"description");
    made.hint = in.optionalString(u"hint");
    made.source = in.string(u"source");
    return made;
}

// Accepts "security-review" and "tool:run", but not "-run", since the first character must be an
// ASCII letter or digit. The empty test has to come before front(), which needs a character.
bool RelayMessage::Skill::isValidName(QStringView name)
{
    const auto isAlnum
        = [](QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    if (name.isEmpty() || name.size() > 80 || !isAlnum(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(),
        [&](QChar c) { return isAlnum(c) || c == u'_' || c == u'.' || c == u':' || c == u'-'; });
}

// "demo" and "run" give "demo:run"; a name that already has the prefix is not given it twice.
QString RelayMessage::Skill::pluginName(const QString& plugin, const QString& own)
{
    const QString prefix = plugin + u':';
    return own.startsWith(prefix) ? own : prefix + own;
}

QList<RelayMessage::Skill> RelayMessage::Skill::builtins()
{
    const auto builtin = [](const char* name, const char* description) {
        return Skill {QString::fromUtf8(name), QString::fromUtf8(description), std::nullopt, QStringLiteral("builtin")};
    };
    return {
        builtin("clear", "Start a new conversation"),
        builtin("compact", "Summarise the conversation to free context"),
        builtin("context", "Show what fills the context window"),
        builtin("cost", "Show the session's usage"),
        builtin("init", "Write a CLAUDE.md for this project"),
        builtin("review", "Review a pull request"),
        builtin("security-review", "Review the pending changes for security issues"),
    };
}

QList<RelayMessage::Skill> RelayMessage::Skill::catalogue(const QList<Skill>& found)
{
    QList<Skill> made;
    QSet<QString> names;
    // Skips a skill without notice if its name is invalid or taken, or the list is full. Case
    // counts, so "Clear" can stand beside "clear".
    const auto add = [&](const Skill& skill) {
        if (made.size() < maxCount && isValidName(skill.name) && !names.contains(skill.name)) {
            names.insert(skill.name);
            made.append(skill);
        }
    };
    // The first holder of a name wins, so built-ins go first and a found "review" cannot replace
    // the built-in one.
    for (const Skill& skill : builtins())
        add(skill);
    for (const Skill& skill : found)
        add(skill);
    return made;
}

} // namespace pomarel
