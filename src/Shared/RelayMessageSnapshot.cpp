/*
 * Encodes the state of agents and ports and the events about agents, and cuts both kinds of
 * message to a size limit. A Snapshot gives up ports first, then the length of its asks, then
 * whole asks; an Event gives up its detail, its title and then part of its label. Both fitted()
 * functions work on a copy, make figures finite before measuring, and return nothing if the
 * message still cannot fit. In the measuring helpers a size of 0 means that encoding failed.
 */
#include "Platform/Text.h"
#include "Shared/RelayMessage.h"
#include "Shared/TextMeasure.h"

#include <algorithm>
#include <limits>

namespace pomarel {

void RelayMessage::Agent::write(RecordWriter& out) const
{
    out.set(u"id", id);
    out.set(u"label", label);
    out.set(u"kind", kind);
    out.setOptional(u"project", project);
    out.set(u"status", status);
    out.setOptional(u"waitingSince", waitingSince);
    out.setOptional(u"costToday", costToday);
    out.set(u"canReply", canReply);
    out.set(u"canApprove", canApprove);
    out.setOptional(u"asks", asks);
    out.setOptional(u"branch", branch);
    out.setOptional(u"title", title);
    out.setOptional(u"canView", canView);
    out.setOptional(u"canPrompt", canPrompt);
    out.setOptional(u"promptBlock", promptBlock);
    out.setOptional(u"promptMultiline", promptMultiline);
    out.setOptionalRecord(u"ask", ask);
}

RelayMessage::Agent RelayMessage::Agent::read(RecordReader& in)
{
    Agent made;
    made.id = in.string(u"id");
    made.label = in.string(u"label");
    made.kind = in.string(u"kind");
    made.project = in.optionalString(u"project");
    made.status = in.string(u"status");
    made.waitingSince = in.optionalNumber(u"waitingSince");
    made.costToday = in.optionalNumber(u"costToday");
    made.canReply = in.flag(u"canReply");
    made.canApprove = in.flag(u"canApprove");
    made.asks = in.optionalString(u"asks");
    made.branch = in.optionalString(u"branch");
    made.title = in.optionalString(u"title");
    made.canView = in.optionalFlag(u"canView");
    made.canPrompt = in.optionalFlag(u"canPrompt");
    made.promptBlock = in.optionalString(u"promptBlock");
    made.promptMultiline = in.optionalFlag(u"promptMultiline");
    made.ask = in.optionalRecord<PendingAsk>(u"ask");
    return made;
}

// A held ask overrides the row's own status, so an idle row with an ask shows as "waiting". Only
// "paused" is kept.
QString RelayMessage::Agent::shownStatus(const QString& rowStatus, bool holdsAsk)
{
    if (holdsAsk && rowStatus != u"paused")
        return QStringLiteral("waiting");
    return rowStatus;
}

namespace {

// `text` on one line as it may be shown, every run of white space one
// space, none at either end.
QString collapsedLine(const QString& text)
{
    const QString shown = Text::shown(TextMeasure::printable(text), Text::Lines::Joined);
    QString joined;
    joined.reserve(shown.size());
    // White space only marks a space as owed; it is written before the next visible character. So
    // "  a   b  " becomes "a b": nothing is owed while joined is empty, and a space owed at the
    // end is dropped.
    bool gap = false;
    for (const QChar c : shown) {
        if (c.isSpace()) {
            gap = !joined.isEmpty();
            continue;
        }
        if (gap)
            joined += u' ';
        gap = false;
        joined += c;
    }
    return joined;
}

} // namespace

// Collapses before clamping, so runs of white space do not use up maxNameCharacters. A blank name
// gives nothing, not an empty string.
std::optional<QString> RelayMessage::Agent::shortName(const QString& name)
{
    const QString line = collapsedLine(name);
    if (line.isEmpty())
        return std::nullopt;
    return TextMeasure::clamped(line, maxNameCharacters, TextMeasure::Unit::characters);
}

void RelayMessage::Totals::write(RecordWriter& out) const
{
    out.set(u"agents", agents);
    out.set(u"waiting", waiting);
    out.set(u"costToday", costToday);
    out.set(u"waitedTodaySec", waitedTodaySec);
}

RelayMessage::Totals RelayMessage::Totals::read(RecordReader& in)
{
    Totals made;
    made.agents = in.integer(u"agents");
    made.waiting = in.integer(u"waiting");
    made.costToday = in.number(u"costToday");
    made.waitedTodaySec = in.number(u"waitedTodaySec");
    return made;
}

void RelayMessage::Port::write(RecordWriter& out) const
{
    JSONValue::Array numbers;
    numbers.reserve(std::size_t(ports.size()));
    for (qint64 port : ports)
        numbers.emplace_back(port);
    out.set(u"ports", JSONValue(std::move(numbers)));
    out.set(u"name", name);
    out.set(u"group", group);
    out.setOptional(u"project", project);
    out.setOptional(u"framework", framework);
    if (memoryBytes) {
        // Beyond the signed range a byte count is written as the number it is.
        out.set(u"memoryBytes",
            *memoryBytes <= quint64(std::numeric_limits<qint64>::max()) ? JSONValue(qint64(*memoryBytes))
                                                                        : JSONValue(double(*memoryBytes)));
    }
    out.setOptional(u"cpuPercent", cpuPercent);
    out.setOptional(u"id", id);
    out.setOptional(u"canStop", canStop);
}

RelayMessage::Port RelayMessage::Port::read(RecordReader& in)
{
    Port made;
    const std::optional<JSONValue> numbers = in.member(u"ports");
    // Points into `numbers`, which must outlive the loop. It is null when the member is missing or
    // not an array; the read then fails and the loop is skipped.
    const JSONValue::Array* array = numbers ? numbers->arrayValue() : nullptr;
    if (!array)
        in.fail();
    for (std::size_t i = 0; array && i < array->size(); ++i) {
        const std::optional<qint64> port = RecordReader::toInteger((*array)[i]);
        if (!port)
            in.fail();
        made.ports.append(port.value_or(0));
    }
    made.name = in.string(u"name");
    made.group = in.string(u"group");
    made.project = in.optionalString(u"project");
    made.framework = in.optionalString(u"framework");
    made.memoryBytes = in.optionalByteCount(u"memoryBytes");
    made.cpuPercent = in.optionalNumber(u"cpuPercent");
    made.id = in.optionalString(u"id");
    made.canStop = in.optionalFlag(u"canStop");
    return made;
}

// Picks the ports to send: "dev" rows before "data" rows, then by first port number, then by pid.
// Rows data 5432, dev 8080 and dev 3000 come out as 3000, 8080, 5432. The cut to Port::maxCount
// follows the sort, so "data" rows go first.
QList<RelayMessage::Port> RelayMessage::chosenPorts(const QList<ListedPort>& rows)
{
    const auto groupRank = [](const QString& group) { return group == u"dev" ? 0 : 1; };
    QList<const ListedPort*> eligible;
    for (const ListedPort& row : rows) {
        // A row without port numbers must be dropped here, because the sort calls ports.first(),
        // which needs a list that is not empty.
        if ((row.port.group == u"dev" || row.port.group == u"data") && !row.port.ports.isEmpty())
            eligible.append(&row);
    }
    std::stable_sort(eligible.begin(), eligible.end(), [&](const ListedPort* a, const ListedPort* b) {
        return std::tuple(groupRank(a->port.group), a->port.ports.first(), a->pid)
            < std::tuple(groupRank(b->port.group), b->port.ports.first(), b->pid);
    });
    QList<Port> made;
    for (const ListedPort* row : eligible.first(std::min(eligible.size(), Port::maxCount)))
        made.append(row->port);
    return made;
}

void RelayMessage::Snapshot::write(RecordWriter& out) const
{
    out.setRecords(u"agents", agents);
    out.setRecord(u"totals", totals);
    out.set(u"ts", ts);
    out.setOptionalRecords(u"ports", ports);
    out.setOptional(u"features", features);
}

RelayMessage::Snapshot RelayMessage::Snapshot::read(RecordReader& in)
{
    Snapshot made;
    made.agents = in.records<Agent>(u"agents");
    made.totals = in.record<Totals>(u"totals");
    made.ts = in.number(u"ts");
    made.ports = in.optionalRecords<Port>(u"ports");
    made.features = in.optionalStrings(u"features");
    return made;
}

// "chat" and "usage" are listed in every case; the "-on" names depend on the flags. Prompts also
// need chat: with only promptsOn and usageOn true, the list is chat, usage, usage-on.
QStringList RelayMessage::Snapshot::featureList(bool chatOn, bool promptsOn, bool usageOn)
{
    QStringList made {QStringLiteral("chat")};
    if (chatOn)
        made.append(QStringLiteral("chat-on"));
    if (chatOn && promptsOn)
        made.append(QStringLiteral("prompts-on"));
    made.append(QStringLiteral("usage"));
    if (usageOn)
        made.append(QStringLiteral("usage-on"));
    return made;
}

// JSON cannot hold NaN or infinity, so the floating-point figures are replaced in a copy before it
// is encoded. Required ones go through finiteOrZero(), optional ones through finite(). A new
// floating-point member needs a line here too.
RelayMessage::Snapshot RelayMessage::Snapshot::withFiniteFigures() const
{
    Snapshot made = *this;
    made.ts = finiteOrZero(made.ts);
    made.totals.costToday = finiteOrZero(made.totals.costToday);
    made.totals.waitedTodaySec = finiteOrZero(made.totals.waitedTodaySec);
    for (Agent& agent : made.agents) {
        agent.waitingSince = finite(agent.waitingSince);
        agent.costToday = finite(agent.costToday);
        if (agent.ask)
            agent.ask->since = finiteOrZero(agent.ask->since);
    }
    if (made.ports) {
        for (Port& port : *made.ports)
            port.cpuPercent = finite(port.cpuPercent);
    }
    return made;
}

namespace {

qsizetype messageSize(const RelayMessage& message)
{
    const auto bytes = message.encoded();
    return bytes ? bytes->size() : 0;
}

template <typename T> qsizetype recordSize(const T& record)
{
    const auto bytes = RelayMessage::encodedRecord(record);
    return bytes ? bytes->size() : 0;
}

// What an agent's "ask" adds to the agent's object besides the ask itself:
// "ask" sorts before every other key of an agent, so it is written as
// `"ask":` first, followed by a comma.
constexpr qsizetype askMemberOverhead = 7;

} // namespace

// Keeps a running size instead of encoding the message again after each cut, so each removal must
// subtract exactly the bytes it frees, commas included. Agents themselves are not removed: if the
// message is over socketBudget with its ports and asks gone, the result is nothing.
std::optional<RelayMessage::Snapshot> RelayMessage::Snapshot::fitted(const AskShortener& shorten) const
{
    Snapshot made = withFiniteFigures();
    // The message's size from its parts, each written once: the snapshot
    // without agents, every agent, the commas between them; and what each
    // agent's ask adds to its agent.
    Snapshot bare = made;
    bare.agents.clear();
    // The brackets of the empty agents list are already counted here. Three agents of 100 bytes
    // then add 302, two of them for commas.
    qsizetype size = messageSize(bare);
    QList<qsizetype> askSizes(made.agents.size(), 0);
    for (qsizetype i = 0; i < made.agents.size() && size > 0; ++i) {
        const qsizetype agentSize = recordSize(made.agents[i]);
        if (agentSize == 0)
            return std::nullopt;
        size += agentSize + (i > 0 ? 1 : 0);
        if (made.agents[i].ask) {
            Agent without = made.agents[i];
            without.ask.reset();
            // Leaves the ask alone: an agent of 500 bytes that takes 300 without its ask has an
            // ask of 500 - 300 - 7 = 193.
            askSizes[i] = agentSize - recordSize(without) - askMemberOverhead;
        }
    }
    if (size == 0)
        return std::nullopt;
    if (size <= socketBudget)
        return made;

    // Ports from the end: one at a time below five, else a quarter.
    if (made.ports && !made.ports->isEmpty()) {
        QList<qsizetype> portSizes;
        for (const Port& port : *made.ports)
            portSizes.append(recordSize(port));
        qsizetype n = made.ports->size();
        while (size > socketBudget && n > 0) {
            // From 12 ports the count goes to 9, 7, 6, 5, 4 and on down until the message fits.
            const qsizetype k = n < 5 ? 1 : n / 4;
            for (qsizetype i = n - k; i < n; ++i)
                size -= portSizes[i];
            // n ports have n - 1 commas, so going from 12 to 9 frees 11 - 8 = 3. The max() keeps
            // the step from 1 to 0 at no commas.
            size -= std::max<qsizetype>(n - 1, 0) - std::max<qsizetype>(n - k - 1, 0); // commas
            n -= k;
        }
        // The list stays set even when no port is left, and is written as an empty array whose
        // brackets are still part of size.
        made.ports->resize(n);
        if (size <= socketBudget)
            return made;
    }

    // The largest ask that can still be shortened, one step at a time.
    QList<bool> shortenable(made.agents.size(), false);
    for (qsizetype i = 0; i < made.agents.size(); ++i)
        shortenable[i] = made.agents[i].ask.has_value();
    // Each turn either reduces size or rules out one ask, so the loop ends. Large asks come down
    // first: with asks of 900 and 400 and a shorten that halves, 900 goes to 450 and then 225
    // before 400 is touched.
    while (size > socketBudget) {
        qsizetype largest = -1;
        for (qsizetype i = 0; i < made.agents.size(); ++i) {
            if (shortenable[i] && (largest < 0 || askSizes[i] > askSizes[largest]))
                largest = i;
        }
        if (largest < 0)
            break;
        std::optional<PendingAsk> smaller = shorten(*made.agents[largest].ask);
        const qsizetype smallerSize = smaller ? smaller->encodedSize() : 0;
        // A result that is no smaller is discarded and the ask keeps its last form. Accepting it
        // could repeat the same step without end.
        if (!smaller || smallerSize >= askSizes[largest]) {
            shortenable[largest] = false;
            continue;
        }
        size += smallerSize - askSizes[largest];
        askSizes[largest] = smallerSize;
        made.agents[largest].ask = std::move(smaller);
    }

    // Asks from the end.
    for (qsizetype i = made.agents.size() - 1; i >= 0 && size > socketBudget; --i) {
        if (made.agents[i].ask) {
            // The key and comma go with the ask, so an ask of 193 bytes frees 200.
            size -= askSizes[i] + askMemberOverhead;
            made.agents[i].ask.reset();
        }
    }
    if (size > socketBudget)
        return std::nullopt;
    return made;
}

void RelayMessage::Event::write(RecordWriter& out) const
{
    out.set(u"kind", kind);
    out.set(u"id", id);
    out.set(u"label", label);
    out.set(u"ts", ts);
    out.set(u"canApprove", canApprove);
    out.setOptional(u"asks", asks);
    out.setOptional(u"title", title);
    out.setOptional(u"detail", detail);
    out.setOptional(u"askId", askId);
}

RelayMessage::Event RelayMessage::Event::read(RecordReader& in)
{
    Event made;
    made.kind = in.string(u"kind");
    made.id = in.string(u"id");
    made.label = in.string(u"label");
    made.ts = in.number(u"ts");
    made.canApprove = in.flag(u"canApprove");
    made.asks = in.optionalString(u"asks");
    made.title = in.optionalString(u"title");
    made.detail = in.optionalString(u"detail");
    made.askId = in.optionalString(u"askId");
    return made;
}

namespace {

// The last component of a folder path, split at "/" with empty pieces
// dropped; nothing for a path without one.
std::optional<QString> lastComponent(const QString& folder)
{
    const QStringList pieces = folder.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.last();
}

} // namespace

std::optional<QString> RelayMessage::Event::line(const QString& text, qsizetype maxScalars)
{
    const QString joined = collapsedLine(text);
    if (joined.isEmpty())
        return std::nullopt;
    return TextMeasure::clamped(joined, maxScalars, TextMeasure::Unit::scalars);
}

// With no title or project, folder "/src/app" and branch "main" give "app · main". A blank title
// with the same branch gives just "main".
std::optional<QString> RelayMessage::Event::titleLine(const std::optional<QString>& taskTitle,
    const std::optional<QString>& project, const std::optional<QString>& folder, const std::optional<QString>& branch)
{
    // A task title or project that is there but blank still takes the first
    // place, and is then left out: the folder does not stand in for it.
    std::optional<QString> work = taskTitle ? taskTitle : project;
    if (!work && folder)
        work = lastComponent(*folder);
    QStringList parts;
    for (const std::optional<QString>& part : {work, branch}) {
        // line() is only a test for blank here. The parts are collapsed and clamped once, after
        // joining, so the limit covers both and the dot.
        if (part && line(*part, maxTitleScalars))
            parts.append(*part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return line(parts.join(u" \u00B7 "), maxTitleScalars);
}

std::optional<QString> RelayMessage::Event::detailLine(const QString& text)
{
    return line(text, maxDetailScalars);
}

// Tries the event whole, then without detail, then without title too, and last with a shortened
// label. If the remaining members alone reach pushLimit, the result is nothing.
std::optional<RelayMessage::Event> RelayMessage::Event::fitted() const
{
    Event made = *this;
    made.ts = finiteOrZero(made.ts);
    const auto fits = [&] {
        const qsizetype size = messageSize(made);
        // The size must be below pushLimit, not equal to it. The lambda holds made by reference,
        // so each call measures its current form.
        return size > 0 && size < pushLimit;
    };
    if (fits())
        return made;
    made.detail.reset();
    if (fits())
        return made;
    made.title.reset();
    if (fits())
        return made;
    // Room left for the label inside its quotation marks.
    const QString label = made.label;
    made.label.clear();
    const qsizetype rest = messageSize(made);
    if (rest == 0 || rest >= pushLimit)
        return std::nullopt;
    // The label is measured as it will be written, escapes included. With a limit of 1000 and a
    // rest of 300 it gets 1000 - 1 - 300 = 699 bytes, 999 in all.
    made.label = TextMeasure::clamped(label, pushLimit - 1 - rest, TextMeasure::Unit::escapedBytes);
    return made;
}

} // namespace pomarel
