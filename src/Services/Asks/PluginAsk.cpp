/*
 * Translates between an agent plugin's hook events and the asks a phone shows. read() has
 * assembled() check the payload and build the ask, then refuses one whose text hides itself. A
 * permission ask gets a tool name, a summary and perhaps an "always" text; a question ask goes
 * through HookAsk::questions() and also keeps the plugin's own labels. decision() goes the other
 * way and turns the phone's choice into the JSON reply, relying on the label positions that
 * assembled() has verified.
 */
#include "Services/Asks/PluginAsk.h"

#include "Platform/Text.h"
#include "Services/Asks/HookAsk.h"
#include "Services/Transcript/TranscriptNormalizer.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cmath>

namespace pomarel {

namespace {

using Choice = RelayMessage::AnswerChoice;

// Limit for the whole "always" sentence, agent name included. A longer one is not cut: the ask
// then goes out without that choice.
constexpr qsizetype alwaysScalars = 160;

// Text made only of unprintable characters and spaces comes out empty, which callers treat as not
// showable.
QString shownTrimmed(const QString& text)
{
    return TranscriptNormalizer::printable(text).trimmed();
}

std::optional<QByteArray> encodedObject(JSONValue::Object object)
{
    return JSONValue(std::move(object)).encoded();
}

} // namespace

// Worded to follow a colon in a log line, as PluginAsks::letGo() writes it.
QString PluginAsk::NotOffered::description() const
{
    if (which == Case::unshowable)
        return QStringLiteral("its ") + member + QStringLiteral(" can't be shown whole");
    return QStringLiteral("it names no request");
}

// A permission missing here is not refused: assembled() falls back to the plugin's own name for
// it.
const QHash<QString, QString>& PluginAsk::tools()
{
    static const QHash<QString, QString> map {
        {QStringLiteral("bash"), QStringLiteral("Bash")},
        {QStringLiteral("edit"), QStringLiteral("Edit")},
        {QStringLiteral("read"), QStringLiteral("Read")},
        {QStringLiteral("webfetch"), QStringLiteral("WebFetch")},
        {QStringLiteral("websearch"), QStringLiteral("WebSearch")},
    };
    return map;
}

AgentKind PluginAsk::agentKind(AgentHookEvent::Source source)
{
    // Without a default label the compiler can warn when a new source is not handled; the return
    // after the switch serves only values outside the enumeration.
    switch (source) {
    case AgentHookEvent::Source::qwen:
        return AgentKind::qwen;
    case AgentHookEvent::Source::devin:
        return AgentKind::devin;
    case AgentHookEvent::Source::junie:
        return AgentKind::junie;
    case AgentHookEvent::Source::copilot:
        return AgentKind::copilot;
    case AgentHookEvent::Source::opencode:
        return AgentKind::opencode;
    case AgentHookEvent::Source::kilo:
        return AgentKind::kilo;
    }
    return AgentKind::opencode;
}

// Describes everything an "always" reply would allow. One pattern that is not a string or shows as
// blank voids the whole text, since the rest would understate the grant. For the agent name
// "opencode", the patterns "git status *" and "ls *" give "git status *, ls *, until opencode
// restarts", and a lone "*" for Bash gives "Every Bash, until opencode restarts".
std::optional<QString> PluginAsk::always(
    const std::optional<JSONValue>& patterns, const QString& tool, const QString& agent)
{
    const JSONValue::Array* list = patterns ? patterns->arrayValue() : nullptr;
    if (!list || list->empty())
        return std::nullopt;
    QStringList shown;
    for (const JSONValue& element : *list) {
        const auto text = element.stringValue();
        if (!text)
            return std::nullopt;
        // Line breaks become single spaces, so a pattern cannot spread over several lines and look
        // like separate entries.
        static const QRegularExpression lineEnds(QStringLiteral("[\\n\\x{2028}\\x{2029}]"));
        const QString joined = shownTrimmed(*text).split(lineEnds, Qt::SkipEmptyParts).join(u' ');
        if (joined.trimmed().isEmpty())
            return std::nullopt;
        shown.append(joined);
    }
    if (shown == QStringList {QStringLiteral("*")})
        return QCoreApplication::translate("PluginAsk", "Every %1, until %2 restarts").arg(tool, agent);
    // Both values go into one arg() call, which replaces in a single pass; with chained calls a
    // pattern containing "%2" would itself be filled in.
    return QCoreApplication::translate("PluginAsk", "%1, until %2 restarts")
        .arg(shown.join(QStringLiteral(", ")), agent);
}

std::variant<PluginAsk, PluginAsk::NotOffered> PluginAsk::read(
    const AgentHookEvent& event, const QString& askId, const QDateTime& now)
{
    // The check for hidden text runs on the finished ask, so it covers both kinds at once.
    std::variant<PluginAsk, NotOffered> made = assembled(event, askId, now);
    if (const PluginAsk* ask = std::get_if<PluginAsk>(&made); ask && ask->ask.hidesText())
        return NotOffered::unshowable(ask->isQuestion() ? QStringLiteral("question") : QStringLiteral("request"));
    return made;
}

// Builds the ask without the hidden-text check, so callers go through read(). An event that is
// neither "permission" nor "question" counts as naming no request.
std::variant<PluginAsk, PluginAsk::NotOffered> PluginAsk::assembled(
    const AgentHookEvent& event, const QString& askId, const QDateTime& now)
{
    const JSONValue& payload = event.payload;
    const auto id = payload.stringMember(u"id");
    // The id is refused when too long, not shortened, because PluginAsks compares it to recognise
    // a request it already holds.
    if (!id || !Text::fitsGraphemes(*id, maxRequestId))
        return NotOffered::noRequest();
    PluginAsk made;
    made.requestId = *id;
    made.ask.askId = askId;
    // Whole seconds, rounded down: 1999 ms becomes 1.0.
    made.ask.since = std::floor(double(now.toMSecsSinceEpoch()) / 1000.0);

    if (event.event == u"permission") {
        const auto permission = payload.stringMember(u"permission");
        if (!permission)
            return NotOffered::noRequest();
        const auto tool = HookAsk::visible(tools().value(*permission, *permission), false);
        if (!tool)
            return NotOffered::noRequest();

        // Entries that are not strings are skipped here, as the patterns only serve as a fallback
        // summary; always() is stricter with its own list.
        QStringList patterns;
        if (const auto list = payload[u"patterns"]; list && list->arrayValue()) {
            for (const JSONValue& element : *list->arrayValue()) {
                if (const auto text = element.stringValue())
                    patterns.append(*text);
            }
        }
        QString summary;
        std::optional<QString> described;
        if (const auto metadata = payload[u"metadata"];
            metadata && metadata->objectValue() && !metadata->objectValue()->empty()) {
            // The order is a precedence: the first member present and not null decides, and later
            // ones are not looked at.
            for (const auto member : {u"command", u"filepath", u"url"}) {
                const auto value = (*metadata)[member];
                if (!value || value->isNull())
                    continue;
                described = QString::fromUtf16(member);
                const auto text = value->stringValue();
                summary = text ? shownTrimmed(*text) : QString();
                break;
            }
        }
        if (described) {
            // A member that is present but blank or not a string refuses the ask, and the patterns
            // do not stand in for it. With a "command" of only spaces the event is refused as
            // unshowable "command", even if a "url" is there.
            if (summary.isEmpty())
                return NotOffered::unshowable(*described);
        } else {
            summary = shownTrimmed(patterns.join(u'\n'));
            if (summary.isEmpty())
                return NotOffered::unshowable(QStringLiteral("request"));
        }

        made.ask.kind = RelayMessage::PendingAsk::Kind::permission;
        made.ask.tool = HookAsk::clamp(*tool, HookAsk::toolScalars);
        made.ask.summary = HookAsk::clamp(summary, HookAsk::summaryScalars);
        // The comparison with the uncut text detects that clamp() shortened something. Such an ask
        // is marked and gets no "always" choice, so a lasting permission is not offered for a
        // request seen only in part.
        if (*made.ask.tool != *tool || *made.ask.summary != summary) {
            made.ask.truncated = true;
        } else {
            // Uses the full tool name, which equals the shown one on this branch.
            const auto text = always(payload[u"always"], *tool, agentKind(event.source).displayName());
            if (text && TranscriptNormalizer::scalarCount(*text) <= alwaysScalars)
                made.ask.always = text;
        }
        return made;
    }

    if (event.event == u"question") {
        const auto list = payload[u"questions"];
        const JSONValue::Array* elements = list ? list->arrayValue() : nullptr;
        const NotOffered unshowable = NotOffered::unshowable(QStringLiteral("question"));
        if (!elements || elements->empty())
            return unshowable;
        JSONValue::Array built;
        QList<Question> questions;
        // Each question is rebuilt under the key names HookAsk::questions() takes, "multiple"
        // becoming "multiSelect". One malformed question refuses the whole set, because the reply
        // needs an answer for every question.
        for (const JSONValue& element : *elements) {
            const auto text = element.stringMember(u"question");
            const auto options = element[u"options"];
            if (!element.isObject() || !text || !options || !options->arrayValue())
                return unshowable;
            JSONValue::Object question;
            question.insert_or_assign(QStringLiteral("question"), JSONValue(*text));
            question.insert_or_assign(QStringLiteral("options"), *options);
            // Absent or not a boolean means a single choice.
            const bool multiple = element[u"multiple"].value_or(JSONValue()).boolValue().value_or(false);
            question.insert_or_assign(QStringLiteral("multiSelect"), JSONValue(multiple));
            if (const auto header = element.stringMember(u"header"))
                question.insert_or_assign(QStringLiteral("header"), JSONValue(*header));
            built.push_back(JSONValue(std::move(question)));

            Question plugin;
            for (const JSONValue& option : *options->arrayValue()) {
                if (const auto label = option.isObject() ? option.stringMember(u"label") : std::nullopt)
                    plugin.labels.append(*label);
            }
            // The default is the reverse of the one above: a typed answer is allowed unless the
            // plugin says false.
            plugin.custom = element[u"custom"].value_or(JSONValue()).boolValue().value_or(true);
            questions.append(plugin);
        }
        JSONValue::Object input;
        input.insert_or_assign(QStringLiteral("questions"), JSONValue(std::move(built)));
        const auto converted = HookAsk::questions(JSONValue(std::move(input)));
        // A dropped question would shift the later ones, and answers are matched to questions by
        // index.
        if (!converted || converted->questions.size() != questions.size())
            return unshowable;
        for (qsizetype i = 0; i < questions.size(); ++i) {
            // The phone's labels must stand for the plugin's, one for one.
            if (converted->originals[i].labels != questions[i].labels)
                return unshowable;
        }
        made.ask.kind = RelayMessage::PendingAsk::Kind::question;
        made.ask.questions = converted->questions;
        if (converted->cut)
            made.ask.truncated = true;
        // Setting this is what makes isQuestion() true and sends decision() down its question
        // branch.
        made.questions = questions;
        return made;
    }
    return NotOffered::noRequest();
}

// Question asks take only answers, and permission asks only allow, allow always or deny; a
// mismatch gives nothing. Answers come out as one list per question, in order, such as
// {"answers":[["Yes"],["Red","typed text"]]}.
std::optional<QByteArray> PluginAsk::decision(const Choice& choice) const
{
    JSONValue::Object reply;
    if (questions) {
        if (choice.kind != Choice::Kind::answers || !ask.questions || choice.answers.size() != questions->size()
            || choice.answers.size() != ask.questions->size())
            return std::nullopt;
        JSONValue::Array lists;
        for (qsizetype i = 0; i < choice.answers.size(); ++i) {
            const auto& answer = choice.answers[i];
            const auto& options = (*ask.questions)[i].options;
            const Question& plugin = (*questions)[i];
            JSONValue::Array texts;
            // The phone sends back labels as it was shown them, which may differ from the
            // plugin's. The label's position among the shown options picks the plugin's original:
            // the second option gives labels[1].
            for (const QString& label : answer.selected) {
                const auto found = std::find_if(
                    options.begin(), options.end(), [&](const auto& option) { return option.label == label; });
                if (found == options.end())
                    return std::nullopt;
                const qsizetype position = found - options.begin();
                if (position >= plugin.labels.size())
                    return std::nullopt;
                texts.push_back(JSONValue(plugin.labels[position]));
            }
            // A typed answer is added after the chosen labels, and is refused where the plugin
            // takes none.
            if (answer.other) {
                if (!plugin.custom)
                    return std::nullopt;
                texts.push_back(JSONValue(*answer.other));
            }
            // A question left without any answer voids the whole reply.
            if (texts.empty())
                return std::nullopt;
            lists.push_back(JSONValue(std::move(texts)));
        }
        reply.insert_or_assign(QStringLiteral("answers"), JSONValue(std::move(lists)));
        return encodedObject(std::move(reply));
    }
    switch (choice.kind) {
    case Choice::Kind::allow:
        reply.insert_or_assign(QStringLiteral("reply"), JSONValue(QStringLiteral("once")));
        break;
    case Choice::Kind::allowAlways:
        // Accepted only if the ask offered it, so a phone cannot grant what its user was never
        // shown.
        if (!ask.always)
            return std::nullopt;
        reply.insert_or_assign(QStringLiteral("reply"), JSONValue(QStringLiteral("always")));
        break;
    case Choice::Kind::deny:
        // The message is optional; without one the reply holds just the rejection.
        if (choice.message)
            reply.insert_or_assign(QStringLiteral("message"), JSONValue(*choice.message));
        reply.insert_or_assign(QStringLiteral("reply"), JSONValue(QStringLiteral("reject")));
        break;
    default:
        return std::nullopt;
    }
    return encodedObject(std::move(reply));
}

} // namespace pomarel
