/*
 * Turns a Codex server request into a phone ask, and the phone's choice back into the server's
 * "result". read() checks the method, the thread and the field names first, then takes one of
 * three paths: questions, file edit, or command and network. Each path either fills in `ask` and
 * `kind` or returns a NotOffered with its reason. response() later works from those two members
 * alone, so whatever an answer needs (the deny word, the server's own labels, question ids) has to
 * be stored by read(). Nothing here keeps state between calls apart from constant tables and
 * patterns.
 */
#include "Services/Codex/CodexAsk.h"

#include "Services/Asks/HookAsk.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Shared/TextMeasure.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

namespace pomarel {

namespace {

// read() tests for userInput and fileApproval by name and treats whatever else is in knownFields()
// as a command approval. A further method added to that table therefore needs its own branch in
// read(), or it would be read as a command.
const QString commandApproval = QStringLiteral("item/commandExecution/requestApproval");
const QString fileApproval = QStringLiteral("item/fileChange/requestApproval");
const QString userInput = QStringLiteral("item/tool/requestUserInput");

// The parameters known for each request; any other non-null one makes the
// request not offered.
const std::map<QString, QSet<QString>>& knownFields()
{
    // Listing a field only lets a request through; it doesn't put the field on the phone.
    // "reason", for instance, is accepted and then not read by read().
    static const std::map<QString, QSet<QString>> fields {
        {commandApproval,
            {QStringLiteral("threadId"), QStringLiteral("turnId"), QStringLiteral("itemId"),
                QStringLiteral("approvalId"), QStringLiteral("startedAtMs"), QStringLiteral("environmentId"),
                QStringLiteral("kind"), QStringLiteral("reason"), QStringLiteral("command"),
                QStringLiteral("commandActions"), QStringLiteral("cwd"), QStringLiteral("networkApprovalContext"),
                QStringLiteral("proposedExecpolicyAmendment"), QStringLiteral("proposedNetworkPolicyAmendments"),
                QStringLiteral("availableDecisions")}},
        {fileApproval,
            {QStringLiteral("threadId"), QStringLiteral("turnId"), QStringLiteral("itemId"),
                QStringLiteral("startedAtMs"), QStringLiteral("reason"), QStringLiteral("grantRoot")}},
        {userInput,
            {QStringLiteral("threadId"), QStringLiteral("turnId"), QStringLiteral("itemId"),
                QStringLiteral("questions"), QStringLiteral("isBlocking"), QStringLiteral("autoResolutionMs")}},
    };
    return fields;
}

// A decision comes as a bare string or as an object with one member. Of the object only the
// member's name is kept, not its value.
struct Decisions {
    QSet<QString> plain;
    QSet<QString> keyed;
};

// Reads the decisions a command approval offers. One element of another form, such as a number or
// an object with two members, makes the whole list unreadable, while an empty list is readable and
// fails later in read() for want of "accept". For example `["accept", {"x": {}}, "cancel"]` gives
// plain {accept, cancel} and keyed {x}.
std::optional<Decisions> decisions(const std::optional<JSONValue>& value)
{
    // With no list given these three stand in for it. "acceptForSession" is not among them, so
    // such a request gets no allow-always choice.
    if (!value || value->isNull())
        return Decisions {{QStringLiteral("accept"), QStringLiteral("decline"), QStringLiteral("cancel")}, {}};
    const JSONValue::Array* list = value->arrayValue();
    if (!list)
        return std::nullopt;
    Decisions read;
    for (const JSONValue& element : *list) {
        if (const std::optional<QString> plain = element.stringValue()) {
            read.plain.insert(*plain);
        } else if (const JSONValue::Object* object = element.objectValue(); object && object->size() == 1) {
            read.keyed.insert(object->begin()->first);
        } else {
            return std::nullopt;
        }
    }
    return read;
}

QString forThisSession(const QString& text)
{
    return QCoreApplication::translate("CodexAsk", "%1, for this session").arg(text);
}

// The display form of a changed path: relative to `cwd` when inside it,
// printable, on one line. Empty when nothing is left.
QString displayPath(QString path, const std::optional<QString>& cwd)
{
    // The slash in the test keeps sibling folders apart: with cwd "/p/app", "/p/app/src/a.cpp"
    // becomes "src/a.cpp", but "/p/apple/b.cpp" stays as it is.
    if (cwd && !cwd->isEmpty() && path.startsWith(*cwd + QLatin1Char('/')))
        path = path.mid(cwd->size() + 1);
    const QString printable = TranscriptNormalizer::printable(path).trimmed();
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    // read() joins the paths of an edit with line feeds, so a break left inside one path would
    // make it look like two. Empty parts are dropped: "a\n\nb" becomes "a b".
    return printable.split(breaks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

// `records` is what the phone shows and `questions` what the server needs back. Both have one
// entry per question in the same order, and response() pairs them by index.
struct ReadQuestions {
    QList<RelayMessage::Entry::Question> records;
    QList<CodexAsk::Question> questions;
    bool cut = false;
};

// Reads one to four questions, all or none: a single question that can't be shown faithfully
// refuses the request, since response() has to answer every one of them.
std::optional<ReadQuestions> readQuestions(const std::optional<JSONValue>& value)
{
    const JSONValue::Array* list = value ? value->arrayValue() : nullptr;
    if (!list || list->empty() || list->size() > 4)
        return std::nullopt;
    ReadQuestions read;
    QSet<QString> ids;
    for (const JSONValue& element : *list) {
        // A secret question refuses the whole request, even when the other questions could be
        // shown.
        if (element[u"isSecret"] == JSONValue(true))
            return std::nullopt;
        const std::optional<QString> id = element.stringMember(u"id");
        const std::optional<QString> text = element.stringMember(u"question");
        if (!id || id->isEmpty() || !text)
            return std::nullopt;
        // Options that are absent, null or not an array count as no options, which makes the
        // question a free-text one below.
        const std::optional<JSONValue> options = element[u"options"];
        const JSONValue::Array* optionList = options ? options->arrayValue() : nullptr;
        QStringList labels;
        JSONValue::Array described;
        for (const JSONValue& option : optionList ? *optionList : JSONValue::Array {}) {
            const std::optional<QString> label = option.stringMember(u"label");
            if (!option.isObject() || !label)
                return std::nullopt;
            labels.append(*label);
            described.emplace_back(JSONValue::Object {
                {QStringLiteral("label"), *label},
                {QStringLiteral("description"), option.stringMember(u"description").value_or(QString())},
            });
        }
        // Rebuilds the question in the form TranscriptNormalizer::questions() reads, so the phone
        // gets the same treatment of text as for transcript questions. One choice per question is
        // fixed here by "multiSelect" false.
        JSONValue::Object description {
            {QStringLiteral("question"), *text},
            {QStringLiteral("multiSelect"), false},
            {QStringLiteral("options"), std::move(described)},
        };
        if (const std::optional<QString> header = element.stringMember(u"header"))
            description.emplace(QStringLiteral("header"), *header);
        const std::optional<TranscriptNormalizer::Questions> phone = TranscriptNormalizer::questions(
            JSONValue::Object {{QStringLiteral("questions"), JSONValue::Array {JSONValue(std::move(description))}}});
        // The options must come back in full number, because response() uses an option's position
        // in the normalized list to find the server's label.
        if (!phone || phone->questions.size() != 1 || phone->questions.first().options.size() != labels.size())
            return std::nullopt;
        QSet<QString> shown;
        for (const auto& option : phone->questions.first().options)
            shown.insert(option.label);
        // response() looks a choice up by its displayed text, so the texts must differ. If two
        // labels came out of the normalizer alike, `shown` would hold 1 entry against 2 labels and
        // the request is refused.
        if (shown.size() != labels.size())
            return std::nullopt;
        // Without options free text is the only possible answer, so it is allowed whatever
        // "isOther" says.
        const bool other = labels.isEmpty() || element[u"isOther"] == JSONValue(true);
        read.records.append(phone->questions.first());
        read.questions.append({*id, labels, other});
        read.cut = read.cut || phone->cut;
        ids.insert(*id);
    }
    // The answers go back in an object keyed by question id. Two questions with the same id would
    // leave one entry for both, so 1 distinct id against 2 questions is refused.
    if (ids.size() != read.questions.size())
        return std::nullopt;
    return read;
}

// Fills in the summary of an approval and its allow-always text.
void summarize(RelayMessage::PendingAsk& ask, const QString& text, const QString& alwaysText, bool always)
{
    // A summary that had to be shortened marks the ask as truncated and ends here, without an
    // allow-always text: a lasting permission is offered only for something shown in full.
    const QString summary = HookAsk::clamp(text, HookAsk::summaryScalars);
    ask.summary = summary;
    if (summary != text) {
        ask.truncated = true;
        return;
    }
    if (!always)
        return;
    const QString offered = forThisSession(alwaysText);
    // The limit applies to the finished, translated sentence, suffix included. When it is too long
    // `ask.always` stays empty although `kind.always` may be true, which is why response() tests
    // both.
    if (TranscriptNormalizer::scalarCount(offered) <= HookAsk::alwaysScalars)
        ask.always = offered;
}

} // namespace

// The text completes a sentence such as the log line in CodexDaemon::requested(), "... is left to
// the terminal: ...". Only unknownField and unshowable use `detail`.
QString CodexAsk::NotOffered::description() const
{
    switch (reason) {
    case Reason::unknownField:
        return QStringLiteral("it carries the field %1, which Pomarel doesn't know").arg(detail);
    case Reason::unshowable:
        return QStringLiteral("its %1 can't be shown whole").arg(detail);
    case Reason::method:
        return QStringLiteral("not a request Pomarel answers");
    case Reason::noThread:
        return QStringLiteral("no session named");
    case Reason::notACommand:
        return QStringLiteral("it is input for a running terminal");
    case Reason::decisions:
        return QStringLiteral("its decisions can't be read");
    case Reason::noAccept:
        return QStringLiteral("it offers no plain accept");
    case Reason::grantRoot:
        return QStringLiteral("it grants a whole folder for the session");
    case Reason::noFiles:
        return QStringLiteral("the files of its edit aren't known");
    }
    return {};
}

QString CodexAsk::unwrapped(const QString& command)
{
    // The pattern must cover the whole command and the script may hold no single quote, so nothing
    // outside the quotes can be dropped from view. "/bin/bash -lc 'ls -la'" gives "ls -la", but
    // "bash -lc 'ls' && make" is returned whole.
    static const QRegularExpression wrapper(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:/bin/|/usr/bin/)?(?:zsh|bash|sh) -lc '([^']*)'")));
    const QRegularExpressionMatch match = wrapper.match(command);
    return match.hasMatch() ? match.captured(1) : command;
}

std::variant<CodexAsk, CodexAsk::NotOffered> CodexAsk::read(const QString& method, const JSONValue& params,
    const JSONValue& requestId, const std::optional<QStringList>& files, const std::optional<QString>& cwd,
    const QString& askId, const QDateTime& now)
{
    using Reason = NotOffered::Reason;
    // The table doubles as the list of supported methods, so an unsupported one ends here before
    // its params are looked at.
    const auto known = knownFields().find(method);
    if (known == knownFields().end())
        return NotOffered {Reason::method, {}};
    // The isObject() test also guards the loop below, which dereferences objectValue() without a
    // check of its own.
    const std::optional<QString> threadId = params.stringMember(u"threadId");
    if (!params.isObject() || !threadId || threadId->isEmpty())
        return NotOffered {Reason::noThread, {}};
    // Members come in ascending order: the first unknown one is named.
    for (const auto& [name, value] : *params.objectValue())
        if (!known->second.contains(name) && !value.isNull())
            return NotOffered {Reason::unknownField, name};

    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    double started = nowSeconds;
    if (const std::optional<qint64> ms = params[u"startedAtMs"].value_or(JSONValue()).intValue(); ms && *ms > 0)
        started = double(*ms) / 1000.0;

    CodexAsk codex;
    codex.threadId = *threadId;
    codex.requestId = requestId;
    codex.ask.askId = askId;
    // The start is never later than `now`, so a server clock that runs ahead can't give an ask
    // from the future. With now at 9.0 s, a start of 5500 ms gives 5 and one of 12000 ms gives 9.
    codex.ask.since = std::floor(std::min(started, nowSeconds));

    if (method == userInput) {
        const std::optional<ReadQuestions> questions = readQuestions(params[u"questions"]);
        if (!questions)
            return NotOffered {Reason::unshowable, QStringLiteral("question")};
        codex.ask.since = std::floor(nowSeconds);
        codex.ask.kind = RelayMessage::PendingAsk::Kind::question;
        codex.ask.questions = questions->records;
        if (questions->cut)
            codex.ask.truncated = true;
        codex.kind = {Kind::Type::questions, false, {}, questions->questions};
        return codex;
    }

    codex.ask.kind = RelayMessage::PendingAsk::Kind::permission;
    if (method == fileApproval) {
        // A non-null "grantRoot" asks for more than the listed files, so the request is refused
        // before the files are considered.
        if (const std::optional<JSONValue> grant = params[u"grantRoot"]; grant && !grant->isNull())
            return NotOffered {Reason::grantRoot, {}};
        // The request itself doesn't carry the paths; the caller passes those recorded for its
        // item. None recorded means the user couldn't see what is approved.
        if (!files || files->isEmpty())
            return NotOffered {Reason::noFiles, {}};
        QStringList shown;
        bool blank = false;
        // The approval covers all files at once, so one path that can't be shown spoils the
        // request rather than being left out of the list.
        for (const QString& path : *files) {
            const QString display = displayPath(path, cwd);
            blank = blank || display.isEmpty() || TextMeasure::hidesItself(display);
            shown.append(display);
        }
        if (blank)
            return NotOffered {Reason::unshowable, QStringLiteral("file")};
        codex.ask.tool = QStringLiteral("Edit");
        // The request has no list of decisions to consult, so the session-wide accept and "cancel"
        // are fixed here for each file edit.
        codex.kind = {Kind::Type::approval, true, QStringLiteral("cancel"), {}};
        // The summary has one path per line, the allow-always text puts them in a sentence:
        // "a.cpp" and "b.h" become "a.cpp, b.h, for this session".
        summarize(codex.ask, shown.join(QLatin1Char('\n')), shown.join(QStringLiteral(", ")), true);
        return codex;
    }

    // A command (or network) approval.
    if (const std::optional<QString> kind = params.stringMember(u"kind"); kind && *kind != QLatin1String("command"))
        return NotOffered {Reason::notACommand, {}};
    const std::optional<Decisions> offered = decisions(params[u"availableDecisions"]);
    if (!offered)
        return NotOffered {Reason::decisions, {}};
    // Only a plain "accept" counts, since that is the word response() sends for allow; an object
    // with a member of that name would not do.
    if (!offered->plain.contains(QStringLiteral("accept")))
        return NotOffered {Reason::noAccept, {}};
    QString text;
    // A network context takes precedence: the host is then what the user approves, and the command
    // is not read even if the request has one.
    if (const std::optional<JSONValue> network = params[u"networkApprovalContext"]; network && !network->isNull()) {
        const std::optional<QString> host = network->stringMember(u"host");
        const std::optional<QString> visible = host ? HookAsk::visible(*host, false) : std::nullopt;
        if (!visible || TextMeasure::hidesItself(*visible))
            return NotOffered {Reason::unshowable, QStringLiteral("host")};
        codex.ask.tool = QStringLiteral("Network");
        text = *visible;
    } else {
        const std::optional<QString> command = params.stringMember(u"command");
        if (!command)
            return NotOffered {Reason::unshowable, QStringLiteral("command")};
        text = TranscriptNormalizer::printable(unwrapped(*command)).trimmed();
        if (text.isEmpty() || TextMeasure::hidesItself(text))
            return NotOffered {Reason::unshowable, QStringLiteral("command")};
        codex.ask.tool = QStringLiteral("Shell");
    }
    const bool always = offered->plain.contains(QStringLiteral("acceptForSession"));
    // Picks the word that a denial will send: "cancel" when it is offered, otherwise "decline".
    // The default decisions thus give "cancel", and `["accept", "decline"]` gives "decline".
    codex.kind = {Kind::Type::approval, always,
        offered->plain.contains(QStringLiteral("cancel")) ? QStringLiteral("cancel") : QStringLiteral("decline"), {}};
    summarize(codex.ask, text, text, always);
    return codex;
}

// Builds the result without changing anything, so CodexDaemon::check() can call it as a trial
// before answer() uses it for real.
std::optional<JSONValue> CodexAsk::response(const RelayMessage::AnswerChoice& choice) const
{
    using Choice = RelayMessage::AnswerChoice::Kind;
    const auto decision = [](const QString& value) {
        return JSONValue(JSONValue::Object {{QStringLiteral("decision"), value}});
    };
    if (kind.type == Kind::Type::approval) {
        switch (choice.kind) {
        case Choice::allow:
            return decision(QStringLiteral("accept"));
        case Choice::allowAlways:
            if (kind.always && ask.always)
                return decision(QStringLiteral("acceptForSession"));
            return std::nullopt;
        case Choice::deny:
            // The result of an approval has room for a decision word only. A denial with a message
            // is refused rather than sent with the message lost.
            if (choice.message)
                return std::nullopt;
            return decision(kind.deny);
        default:
            return std::nullopt;
        }
    }

    if (choice.kind != Choice::answers || !ask.questions)
        return std::nullopt;
    const QList<RelayMessage::Entry::Question>& shown = *ask.questions;
    // Answers, shown questions and server questions are paired by index below, so all three lists
    // must have the same length.
    if (choice.answers.size() != kind.questions.size() || shown.size() != kind.questions.size())
        return std::nullopt;
    JSONValue::Object answers;
    for (qsizetype i = 0; i < kind.questions.size(); ++i) {
        const Question& question = kind.questions[i];
        const RelayMessage::QuestionAnswer& answer = choice.answers[i];
        JSONValue::Array strings;
        for (const QString& label : answer.selected) {
            const auto& options = shown[i].options;
            // Goes from the text the phone showed to the option's position, and from there to the
            // server's own label, which the normalizer may have altered for display.
            const auto found = std::find_if(
                options.begin(), options.end(), [&](const auto& option) { return option.label == label; });
            const qsizetype position = found - options.begin();
            if (found == options.end() || position >= question.labels.size())
                return std::nullopt;
            strings.emplace_back(question.labels[position]);
        }
        // Free text can't be combined with a chosen option. Where the question has options, a
        // fixed label goes before the note: "C" is sent as `["None of the above", "user_note:
        // C"]`, and as `["user_note: C"]` where there are none.
        if (answer.other) {
            if (!strings.empty())
                return std::nullopt;
            if (!question.labels.isEmpty()) {
                if (!question.other)
                    return std::nullopt;
                strings.emplace_back(QStringLiteral("None of the above"));
            }
            strings.emplace_back(QStringLiteral("user_note: ") + *answer.other);
        } else if (strings.empty()) {
            // A question with neither a choice nor free text makes the whole answer inexpressible.
            return std::nullopt;
        }
        answers.insert_or_assign(question.id, JSONValue::Object {{QStringLiteral("answers"), std::move(strings)}});
    }
    // The result nests two members of the same name, the outer one keyed by question id:
    // `{"answers": {"q1": {"answers": ["A"]}}}`.
    return JSONValue(JSONValue::Object {{QStringLiteral("answers"), std::move(answers)}});
}

} // namespace pomarel
