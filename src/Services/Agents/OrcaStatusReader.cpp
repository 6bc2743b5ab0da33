/*
 * Turns Orca's status file into agent states and keeps the last good result. states() compares the
 * file's stamp with the last decoded and the last refused one, and only a stamp matching neither
 * leads to a read and to decode(), which builds each pane's state through stateOf(). Entries are
 * judged one by one, so a bad one costs only itself.
 */
#include "Services/Agents/OrcaStatusReader.h"

#include "Platform/XdgPaths.h"
#include "Services/Agents/ForeignJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace pomarel {

namespace {

std::optional<OrcaAgentState> stateOf(const QJsonObject& entry)
{
    using namespace ForeignJson;
    // Without a payload object the lookups below run on an empty one; the phase is then missing
    // and the entry is left out.
    const QJsonValue payloadValue = entry.value(QLatin1String("payload"));
    const QJsonObject payload = payloadValue.isObject() ? payloadValue.toObject() : QJsonObject();

    const std::optional<QString> raw = string(payload, QLatin1StringView("state"));
    const std::optional<OrcaAgentState::Phase> phase = raw ? OrcaAgentState::phaseFromRaw(*raw) : std::nullopt;
    const std::optional<double> started = number(entry, QLatin1StringView("stateStartedAt"));
    if (!phase || !started)
        return std::nullopt;
    const std::optional<QDateTime> startedAt = dateFromMilliseconds(*started);
    if (!startedAt)
        return std::nullopt;
    std::optional<double> received = number(entry, QLatin1StringView("receivedAt"));
    // An unusable receipt time is only dropped; unlike a bad start time it does not cost the
    // entry.
    if (received && !dateFromMilliseconds(*received))
        received.reset();

    OrcaAgentState state;
    state.phase = *phase;
    state.startedAt = *startedAt;
    // The later of the two times counts: started 1000 and received 5000 give 5000, received 800 or
    // none gives 1000. Both values passed the range check above, so there is a date to
    // dereference.
    state.lastEventAt = *dateFromMilliseconds(std::max(*started, received.value_or(*started)));
    state.hookEvent = string(entry, QLatin1StringView("hookEventName"));
    state.toolName = string(payload, QLatin1StringView("toolName"));
    state.sessionBoundary = boolean(payload, QLatin1StringView("sessionBoundary")).value_or(false);
    state.interactivePrompt = string(payload, QLatin1StringView("interactivePrompt"));
    return state;
}

} // namespace

std::optional<QHash<QString, OrcaAgentState>> OrcaStatusReader::decode(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue entries = document.object().value(QLatin1String("entries"));
    if (!entries.isObject())
        return std::nullopt;

    QHash<QString, OrcaAgentState> states;
    const QJsonObject byPane = entries.toObject();
    for (auto it = byPane.constBegin(); it != byPane.constEnd(); ++it) {
        // An entry that is not an object is an entry without fields.
        if (const std::optional<OrcaAgentState> state = stateOf(it->isObject() ? it->toObject() : QJsonObject()))
            states.insert(it.key(), *state);
    }
    return states;
}

QHash<QString, OrcaAgentState> OrcaStatusReader::states()
{
    const std::optional<ForeignFile::Stamp> stamp = ForeignFile::stamp(url);
    if (!stamp) {
        // Forgetting the stamp makes a file that comes back be compared afresh, instead of
        // matching the old stamp and leaving the emptied cache in place.
        modifiedAt.reset();
        cached.clear();
        return cached;
    }
    if (stamp == modifiedAt || stamp == refusedAt)
        return cached;

    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(url, maxFileBytes);
    std::optional<QHash<QString, OrcaAgentState>> decoded = bytes ? decode(*bytes) : std::nullopt;
    if (!decoded) {
        // modifiedAt still belongs to the states in the cache, so only the refused stamp is noted.
        refusedAt = stamp;
        return cached;
    }
    refusedAt.reset();
    // This stamp was taken before the read. If the file was written in between, the next stamp
    // differs and the file is read again.
    modifiedAt = stamp;
    cached = std::move(*decoded);
    return cached;
}

QString OrcaStatusReader::defaultURL()
{
    return XdgPaths::configHome() + QStringLiteral("/Orca/agent-hooks/last-status.json");
}

} // namespace pomarel
