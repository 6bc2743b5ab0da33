/*
 * Puts the hook snippets of table rows into agents' configuration files and tells whether they are
 * there already. The two entry points, state() and apply(), work out the same path and take a
 * snapshot of the file; for JSON rows both use the same snippet parsers and the same shape check,
 * so a "hooks" shape that state() reports as unreadable is also one apply() refuses to rewrite.
 * apply() builds the complete new contents in memory first, then hands them over together with the
 * snapshot they were built from, which is how an edit made in between is noticed. Nothing is kept
 * between calls: each one reads the file anew.
 */
#include "Services/Hooks/HookInstaller.h"

#include "Platform/ForeignFile.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Shared/JSONSettingsFile.h"
#include "Shared/JSONValue.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <variant>

namespace pomarel::HookInstaller {

namespace {

// This file's texts, translated under the context "HookInstaller".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(HookInstaller)
};

using Existing = JSONSettingsFile::Snapshot;
using Object = JSONValue::Object;
using Array = JSONValue::Array;
using Groups = std::map<QString, Array, JSONValue::KeyOrder>;

ApplyError failure(InstallError error, QString message)
{
    return ApplyError {error, std::move(message)};
}

std::optional<JSONValue> parseSnippet(const QString& snippet)
{
    // A snippet that parses but is not an object counts as unparsable, so callers may dereference
    // objectValue() on the result without checking.
    std::optional<JSONValue> value = JSONValue::parse(snippet.toUtf8());
    if (!value || !value->isObject())
        return std::nullopt;
    return value;
}

bool isArrayOfObjects(const JSONValue& value)
{
    // An empty array passes, as all_of is true for no elements.
    const Array* array = value.arrayValue();
    return array && std::all_of(array->begin(), array->end(), [](const JSONValue& v) { return v.isObject(); });
}

// The snippet's hook groups by event: its "hooks" object of lists of objects.
Groups hookGroups(const QString& snippet)
{
    const std::optional<JSONValue> value = parseSnippet(snippet);
    const std::optional<JSONValue> hooks = value ? (*value)[u"hooks"] : std::nullopt;
    if (!hooks || !hooks->isObject())
        return {};
    Groups groups;
    for (const auto& [event, list] : *hooks->objectValue()) {
        // One malformed event discards the whole snippet rather than just that event, so a partial
        // set of groups is never merged. mergeJSONState() reports the resulting empty map as not
        // installed.
        if (!isArrayOfObjects(list))
            return {};
        groups.emplace(event, *list.arrayValue());
    }
    return groups;
}

// The snippet's top-level entries that are objects.
Object namedHooks(const QString& snippet)
{
    const std::optional<JSONValue> value = parseSnippet(snippet);
    Object named;
    if (value) {
        for (const auto& [key, member] : *value->objectValue()) {
            // Top-level members that are not objects, such as a version number or a string, are
            // passed over and so are neither written nor compared.
            if (member.isObject())
                named.emplace(key, member);
        }
    }
    return named;
}

// A number or Boolean as an integer; nothing for anything else.
std::optional<qint64> integral(const std::optional<JSONValue>& value)
{
    if (!value)
        return std::nullopt;
    // Booleans become 1 and 0, so "async": true and "async": 1 give the same signature.
    if (const std::optional<bool> flag = value->boolValue())
        return *flag ? 1 : 0;
    if (const std::optional<qint64> number = value->intValue())
        return number;
    if (const std::optional<double> number = value->doubleValue()) {
        // NaN has to be caught before the range checks: it compares false with both limits and
        // would reach the cast, which is undefined for it.
        if (std::isnan(*number))
            return 0;
        // The largest qint64, 2^63 - 1, has no exact double and rounds up to 2^63, hence >= rather
        // than >: 2^63 itself no longer fits. Values outside the range are clamped, so 1e30 gives
        // the maximum; others lose their fraction towards zero, so -2.9 gives -2.
        const double limit = double(std::numeric_limits<qint64>::max());
        return *number >= limit ? std::numeric_limits<qint64>::max()
            : *number <= -limit ? std::numeric_limits<qint64>::min()
                                : qint64(std::trunc(*number));
    }
    return std::nullopt;
}

// "<command>\0<timeout or -1>\0<async true/false>", or nothing without a
// string command.
std::optional<QString> signature(const JSONValue& hook)
{
    const std::optional<QString> command = hook.stringMember(u"command");
    if (!command)
        return std::nullopt;
    const std::optional<qint64> timeout = integral(hook[u"timeout"]);
    const std::optional<qint64> async = integral(hook[u"async"]);
    // Defaults make an absent member equal to its written-out default: a hook with command "x" and
    // timeout 5 but no async gives "x", "5", "false", the same as one that says "async": false. An
    // absent timeout reads as -1.
    return *command + QChar(0) + QString::number(timeout.value_or(-1)) + QChar(0)
        + QLatin1String(async.value_or(0) != 0 ? "true" : "false");
}

// Flattens the groups into one set, so which group a hook stands in, its order and its duplicates
// no longer matter to the comparison in mergeJSONState().
QSet<QString> signatures(const Array& groups)
{
    QSet<QString> result;
    for (const JSONValue& group : groups) {
        const std::optional<JSONValue> hooks = group[u"hooks"];
        if (!hooks || !hooks->isArray())
            continue;
        for (const JSONValue& hook : *hooks->arrayValue()) {
            if (const std::optional<QString> sig = signature(hook))
                result.insert(*sig);
        }
    }
    return result;
}

// A hook written by Pomarel: it reports through the event URL or the socket.
bool isOwnHook(const JSONValue& hook)
{
    const std::optional<QString> command = hook.stringMember(u"command");
    return command
        && (command->contains(QLatin1String("://agent-event?"))
            || command->contains(QLatin1String("Pomarel/hooks.sock")));
}

// The file's "hooks" object, after checking that every part the snippet's
// events would replace has the shape of agents' hook settings; nothing (with
// the reason) when it has not, because rewriting it would lose what is there.
std::optional<Object> fileHooks(const QString& path, const Object& file, const Groups& groups, QString* error)
{
    const auto hooks = file.find(QStringLiteral("hooks"));
    // A file without "hooks" is fine and yields an empty object to merge into; only an entry of
    // the wrong type is an error.
    if (hooks == file.end())
        return Object {};
    if (!hooks->second.isObject()) {
        *error = Tr::tr("The \"hooks\" entry of %1 is not a JSON object.").arg(path);
        return std::nullopt;
    }
    const Object& object = *hooks->second.objectValue();
    // Only events named by the snippet are checked. Other events may have any shape, because the
    // merge carries them over untouched. Callers rely on this check when they dereference
    // arrayValue() on those events' lists.
    for (const auto& [event, unused] : groups) {
        const auto list = object.find(event);
        if (list != object.end() && !isArrayOfObjects(list->second)) {
            *error = Tr::tr("The \"%1\" hooks of %2 are not a list of hook groups.").arg(event, path);
            return std::nullopt;
        }
    }
    return object;
}

// The file's groups for one event with Pomarel's own hooks taken out; a group
// left with no hooks goes too.
Array withoutOwnHooks(const JSONValue& list)
{
    // Expects a list that has passed fileHooks(), so it is an array and its elements are objects.
    Array kept;
    for (const JSONValue& group : *list.arrayValue()) {
        const std::optional<JSONValue> hooks = group[u"hooks"];
        const Array* array = hooks ? hooks->arrayValue() : nullptr;
        // Groups without a hook of ours are kept as they stand, including ones whose "hooks" is
        // missing, empty or not an array.
        if (!array || std::none_of(array->begin(), array->end(), isOwnHook)) {
            kept.push_back(group);
            continue;
        }
        Array remaining;
        std::copy_if(array->begin(), array->end(), std::back_inserter(remaining),
            [](const JSONValue& hook) { return !isOwnHook(hook); });
        if (remaining.empty())
            continue;
        // Copies the group and replaces only its "hooks", so its other members survive. A group
        // holding one of ours and one foreign hook keeps the foreign one; a group holding only
        // ours was dropped just above.
        Object changed = *group.objectValue();
        changed.insert_or_assign(QStringLiteral("hooks"), std::move(remaining));
        kept.push_back(std::move(changed));
    }
    return kept;
}

// The new contents of a JSON row's file, or why it cannot be changed.
std::variant<QByteArray, ApplyError> mergedContents(
    const AgentEventURL::Hook& hook, const QString& path, const Existing& existing)
{
    QString why;
    std::optional<Object> file = JSONSettingsFile::object(path, existing, &why);
    if (!file)
        return failure(InstallError::unreadable, why);
    if (hook.method == Method::mergeJSON) {
        const Groups groups = hookGroups(hook.snippet);
        std::optional<Object> hooks = fileHooks(path, *file, groups, &why);
        if (!hooks)
            return failure(InstallError::unreadable, why);
        for (const auto& [event, snippetGroups] : groups) {
            const auto list = hooks->find(event);
            // Taking out our earlier hooks before appending the snippet's groups keeps repeated
            // applies from piling up copies: a list of an old own group and a foreign group
            // becomes the foreign group followed by the snippet's. Foreign groups keep their
            // order.
            Array merged = list == hooks->end() ? Array {} : withoutOwnHooks(list->second);
            merged.insert(merged.end(), snippetGroups.begin(), snippetGroups.end());
            hooks->insert_or_assign(event, std::move(merged));
        }
        file->insert_or_assign(QStringLiteral("hooks"), std::move(*hooks));
    } else {
        // Each named key is replaced as a whole, not merged member by member; the file's other
        // keys stay.
        for (const auto& [key, value] : namedHooks(hook.snippet))
            file->insert_or_assign(key, value);
    }
    const std::optional<QByteArray> bytes = JSONSettingsFile::encoded(*file);
    if (!bytes)
        return failure(InstallError::fileSystem, Tr::tr("Cannot write %1 as JSON.").arg(path));
    return *bytes;
}

State mergeJSONState(const AgentEventURL::Hook& hook, const QString& path, const Object& file)
{
    QString why;
    const Groups groups = hookGroups(hook.snippet);
    // The shape check comes before the test for an empty snippet, so a file whose "hooks" is not
    // an object is reported as unreadable even then.
    const std::optional<Object> hooks = fileHooks(path, file, groups, &why);
    if (!hooks)
        return State::unreadable;
    if (groups.empty())
        return State::notInstalled;
    for (const auto& [event, snippetGroups] : groups) {
        const auto list = hooks->find(event);
        const QSet<QString> installed
            = list == hooks->end() ? QSet<QString> {} : signatures(*list->second.arrayValue());
        // True when the file's set includes all of the snippet's signatures for this event, so
        // additional hooks do no harm: a file with A and B has a snippet of A installed. The same
        // command under a different event does not count, nor does one with another timeout.
        if (!installed.contains(signatures(snippetGroups)))
            return State::notInstalled;
    }
    return State::installed;
}

State mergeNamedState(const AgentEventURL::Hook& hook, const Object& file)
{
    const Object named = namedHooks(hook.snippet);
    if (named.empty())
        return State::notInstalled;
    for (const auto& [key, value] : named) {
        const auto entry = file.find(key);
        // Compares the whole value, so a change to any member inside a named entry makes the row
        // not installed, and applying again overwrites that entry.
        if (entry == file.end() || !(entry->second == value))
            return State::notInstalled;
    }
    return State::installed;
}

State ownFileState(const AgentEventURL::Hook& hook, const QString& path)
{
    const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(path, JSONSettingsFile::maxBytes);
    if (!bytes)
        return State::notInstalled;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Storing the result as a QString is what runs the decoding; hasError() means something only
    // after that.
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return State::notInstalled;
    // Whitespace at both ends is ignored, since apply() adds a final newline when the snippet has
    // none.
    return text.trimmed() == hook.snippet.trimmed() ? State::installed : State::notInstalled;
}

// `state`, unless hooks that are not installed cannot be, because the file
// must not be replaced.
State writableState(const Existing& existing, State state)
{
    // Only notInstalled is changed: hooks that are in a read-only file still count as installed,
    // and unreadable stays unreadable.
    return state == State::notInstalled && !existing.notWritable.isEmpty() ? State::notWritable : state;
}

} // namespace

QString filePath(const AgentEventURL::Hook& hook, const QString& home)
{
    // With home "/home/u", both "~/.a/b.json" and ".a/b.json" give "/home/u/.a/b.json".
    const QString relative = hook.file.startsWith(QLatin1String("~/")) ? hook.file.sliced(2) : hook.file;
    return home + QLatin1Char('/') + relative;
}

State state(const AgentEventURL::Hook& hook, const QString& home, JSONSettingsFile::Problem* problem)
{
    const QString path = filePath(hook, home);
    JSONSettingsFile::Problem ignored;
    JSONSettingsFile::Problem& why = problem ? *problem : ignored;
    switch (hook.method) {
    case Method::mergeJSON:
    case Method::mergeNamed: {
        QString error;
        const std::optional<Existing> existing = JSONSettingsFile::read(path, &error, &why);
        const std::optional<Object> file
            = existing ? JSONSettingsFile::object(path, *existing, &error, &why) : std::nullopt;
        if (!file)
            return State::unreadable;
        const State state
            = hook.method == Method::mergeJSON ? mergeJSONState(hook, path, *file) : mergeNamedState(hook, *file);
        // fileHooks() reports a bad shape only as text, so the problem for the caller is set here;
        // reading and parsing had succeeded and did not name this one.
        if (state == State::unreadable)
            why = JSONSettingsFile::Problem::unexpectedShape;
        return writableState(*existing, state);
    }
    case Method::ownFile: {
        QString why;
        const std::optional<Existing> existing = JSONSettingsFile::read(path, &why);
        const State state = ownFileState(hook, path);
        // The snapshot serves only to tell whether the file may be replaced. When it cannot be
        // taken, the result of the text comparison stands, and an own-file row is never reported
        // as unreadable.
        return existing ? writableState(*existing, state) : state;
    }
    case Method::manual:
        break;
    }
    return State::notInstalled;
}

std::optional<ApplyError> apply(const AgentEventURL::Hook& hook, const QString& home)
{
    // The empty function picks the three-argument overload and is skipped there.
    return apply(hook, home, {});
}

std::optional<ApplyError> apply(
    const AgentEventURL::Hook& hook, const QString& home, const std::function<void()>& afterRead)
{
    if (hook.method == Method::manual) {
        return failure(InstallError::manual,
            Tr::tr("The %1 hooks cannot be installed automatically; paste the snippet into %2.")
                .arg(hook.name, hook.file));
    }
    const QString path = filePath(hook, home);
    // Checked before any file access, so a blank snippet cannot replace an existing file with
    // nothing.
    if (hook.method == Method::ownFile && hook.snippet.trimmed().isEmpty())
        return failure(InstallError::noSnippet, Tr::tr("There is nothing to install for %1.").arg(hook.name));

    // Someone else's edit between the read and the write starts it over, so
    // that edit is kept; a file changing all the time is given up on.
    constexpr int attempts = 3;
    // Each round reads and merges again, so the contents always derive from the snapshot passed
    // along with them. If the file changes every time, rounds 1 and 2 start over and round 3
    // returns the error as fileSystem.
    for (int attempt = 1;; ++attempt) {
        QString why;
        const std::optional<Existing> existing = JSONSettingsFile::read(path, &why);
        if (!existing)
            return failure(InstallError::unreadable, why);
        QByteArray contents;
        if (hook.method == Method::ownFile) {
            contents = hook.snippet.toUtf8();
            if (!contents.endsWith('\n'))
                contents.append('\n');
        } else {
            std::variant<QByteArray, ApplyError> merged = mergedContents(hook, path, *existing);
            if (const ApplyError* error = std::get_if<ApplyError>(&merged))
                return *error;
            contents = std::get<QByteArray>(std::move(merged));
        }
        // Runs once in every round, so a callback that edits the file each time uses up all the
        // attempts.
        if (afterRead)
            afterRead();
        const std::optional<JSONSettingsFile::WriteError> written
            = JSONSettingsFile::replace(path, *existing, contents, path + QStringLiteral(".pomarel-backup"));
        // No write error means the file was replaced; an empty result is this function's success.
        if (!written)
            return std::nullopt;
        // Only a concurrent change is worth another round; other write errors are returned at
        // once.
        if (written->kind == JSONSettingsFile::WriteError::Kind::changed && attempt < attempts)
            continue;
        return failure(written->kind == JSONSettingsFile::WriteError::Kind::notWritable ? InstallError::notWritable
                                                                                        : InstallError::fileSystem,
            written->message);
    }
}

} // namespace pomarel::HookInstaller
