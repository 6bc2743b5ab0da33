/*
 * Builds the hook configuration text that lets coding agents report to Pomarel, and reads back the
 * event URLs some of those hooks produce. hooks() asks one snippet builder per agent, and these
 * wrap a shell command in the layout that agent's settings use. The commands take two routes:
 * urlCommand() starts Pomarel with a URL holding an event kind and a pid, while
 * reportHookCommand() and permissionRelayCommand() write to the hook socket. On the way back,
 * parse() turns a URL into an Event or nothing, and fromTheirAgents() keeps the URLs whose pid is
 * among the processes that handed them over. No state is kept between calls; paths and the socket
 * come in through Environment.
 */
#include "Services/Hooks/AgentEventURL.h"

#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/AgentPlugin.h"
#include "Services/Hooks/HookSocket.h"
#include "Services/Hooks/ShellQuote.h"
#include "Shared/JSONValue.h"

#include <QFileInfo>
#include <limits>

namespace pomarel::AgentEventURL {

namespace {

// --- The URL ---------------------------------------------------------------

// Characters that never stand unescaped in a URL.
bool isURLCharacter(QChar c)
{
    // Both bounds are exclusive, so spaces, control characters, DEL and everything outside ASCII
    // fail. percentDecoded() relies on this when it narrows characters to bytes.
    const char16_t u = c.unicode();
    return u > 0x20 && u < 0x7F && !QStringView(u"\"<>\\^`{|}").contains(c);
}

// Zero is a valid digit value, so callers must test for a negative result, not for zero.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Percent-decoded text; nothing for a broken escape.
std::optional<QString> percentDecoded(QStringView text)
{
    // A plus sign stays a plus sign; it is not read as a space.
    if (!text.contains(QLatin1Char('%')))
        return text.toString();
    // Bytes are gathered first and decoded as UTF-8 only at the end, because one character may
    // span several escapes: %C3%A9 is a single letter.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%')) {
            // Narrowing to one byte loses nothing, as parse() has already refused text outside
            // ASCII.
            bytes += char(text[i].unicode());
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the escape is at index 1, and 1 + 2
        // reaches the size 3, so it is refused.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        // For %41 this gives 4 * 16 + 1 = 65, the letter A.
        bytes += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return QString::fromUtf8(bytes);
}

// An item without an equals sign has no value, while "e=" has an empty one; parse() refuses the
// first kind for the items it needs.
struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// A 32-bit decimal integer: an optional single sign, then digits only.
std::optional<qint32> decimalInt32(const QString& text)
{
    QStringView digits = text;
    bool negative = false;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.sliced(1);
    }
    // Catches the empty text as well as a sign standing alone.
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The limit is one above the largest qint32, so that the magnitude 2147483648 of the
        // smallest negative number still passes. Testing after each digit also keeps the qint64
        // from overflowing, however long the text is.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    // Only now is the sign known to matter: -2147483648 fits, +2147483648 does not.
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

// Returns a pointer into `items`, valid only while that list lives unchanged, or null when no item
// has the name. With duplicates the earliest wins.
const QueryItem* firstNamed(const QList<QueryItem>& items, QStringView name)
{
    for (const QueryItem& item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// --- Hook commands and snippets ---------------------------------------------

QString encode(const JSONValue& value)
{
    // A value that can't be encoded becomes an empty snippet; the caller gets no other sign of the
    // failure.
    const std::optional<QByteArray> bytes = value.encoded(JSONValue::Format::Pretty);
    return bytes ? QString::fromUtf8(*bytes) : QString();
}

// Options that are not given are left out of the object instead of being written as null.
JSONValue claudeHook(
    const QString& command, std::optional<int> timeout = std::nullopt, std::optional<bool> async = std::nullopt)
{
    JSONValue::Object hook {{"type", "command"}, {"command", command}};
    if (timeout)
        hook.insert({"timeout", *timeout});
    if (async)
        hook.insert({"async", *async});
    return hook;
}

// Without a matcher the key is absent, which leaves the hook open to every occasion of its event.
JSONValue claudeHookGroup(const std::optional<QString>& matcher, const JSONValue& hook)
{
    JSONValue::Object group {{"hooks", JSONValue::Array {hook}}};
    if (matcher)
        group.insert({"matcher", *matcher});
    return group;
}

struct Pair {
    QString event;
    AgentEventKind kind;
    // Which of the event's occasions run the hook (all without one).
    std::optional<QString> matcher = std::nullopt;
};

// Gives each event one group with one hook. The relay is added after the pairs and assigned by
// key, so with `permissionRequest` set it would replace a pair for PermissionRequest; a caller
// that lists that event itself must pass false.
QString claudeStyleHooks(const QList<Pair>& pairs, const std::function<QString(AgentEventKind)>& command,
    bool permissionRequest, const Environment& environment)
{
    JSONValue::Object hooks;
    for (const Pair& pair : pairs)
        hooks.insert_or_assign(
            pair.event, JSONValue::Array {claudeHookGroup(pair.matcher, claudeHook(command(pair.kind)))});
    // The relay hook has to stay alive until the answer comes back on its standard output, hence a
    // timeout far longer than the 5 given to the reporting hooks.
    if (permissionRequest) {
        hooks.insert_or_assign(QStringLiteral("PermissionRequest"),
            JSONValue::Array {
                claudeHookGroup(QStringLiteral("*"), claudeHook(permissionRelayCommand(environment), 86400))});
    }
    return encode(JSONValue::Object {{"hooks", std::move(hooks)}});
}

struct SocketHook {
    QString event;
    std::optional<QString> matcher = std::nullopt;
    int status = 0;
    std::optional<bool> async = std::nullopt;
};

// These hooks send the event's own name and payload through the socket, so no AgentEventKind is
// chosen here. `source` tells the receiver which agent's event names it is reading.
QString socketHooksSnippet(const QString& source, const QList<SocketHook>& list, const Environment& environment)
{
    JSONValue::Object hooks;
    for (const SocketHook& hook : list) {
        const QString command = reportHookCommand(source, hook.event, hook.status, environment);
        hooks.insert_or_assign(
            hook.event, JSONValue::Array {claudeHookGroup(hook.matcher, claudeHook(command, 5, hook.async))});
    }
    return encode(JSONValue::Object {{"hooks", std::move(hooks)}});
}

// Permission dialogs are reported twice over: the Notification hook sends an input event by URL,
// and the relay switched on by `true` carries the request itself to the socket.
QString claudeHooksSnippet(const Environment& environment)
{
    // Claude Code also notifies when its prompt has sat unused for a minute
    // ("idle_prompt"): an agent at rest is not waiting for an answer, so only
    // its dialogs run the hook.
    return claudeStyleHooks(
        {{"UserPromptSubmit", AgentEventKind::start}, {"Stop", AgentEventKind::stop},
            {"Notification", AgentEventKind::input, QStringLiteral("permission_prompt|elicitation_dialog")}},
        [&](AgentEventKind kind) { return urlCommand(kind, environment); }, true, environment);
}

// PermissionRequest is only reported as an input event here. Passing false keeps the relay from
// overwriting that pair.
QString codexHooksSnippet(const Environment& environment)
{
    return claudeStyleHooks(
        {{"UserPromptSubmit", AgentEventKind::start}, {"Stop", AgentEventKind::stop},
            {"PermissionRequest", AgentEventKind::input}},
        [&](AgentEventKind kind) { return shellURLCommand(kind, environment); }, false, environment);
}

QString geminiHooksSnippet(const Environment& environment)
{
    return claudeStyleHooks(
        {{"BeforeAgent", AgentEventKind::start}, {"AfterAgent", AgentEventKind::stop},
            {"Notification", AgentEventKind::input}},
        [&](AgentEventKind kind) { return shellURLCommand(kind, environment); }, false, environment);
}

QString droidHooksSnippet(const Environment& environment)
{
    return claudeStyleHooks(
        {{"UserPromptSubmit", AgentEventKind::start}, {"Stop", AgentEventKind::stop},
            {"Notification", AgentEventKind::input}},
        [&](AgentEventKind kind) { return urlCommand(kind, environment); }, false, environment);
}

QString qwenHooksSnippet(const Environment& environment)
{
    return socketHooksSnippet(QStringLiteral("qwen"),
        {{"UserPromptSubmit"}, {"Stop"}, {"Notification", QStringLiteral("permission_prompt")}}, environment);
}

QString devinHooksSnippet(const Environment& environment)
{
    return socketHooksSnippet(
        QStringLiteral("devin"), {{"UserPromptSubmit"}, {"Stop"}, {"PermissionRequest"}, {"PostToolUse"}}, environment);
}

QString junieHooksSnippet(const Environment& environment)
{
    return socketHooksSnippet(QStringLiteral("junie"),
        {{"UserPromptSubmit"}, {"Stop"}, {"PermissionRequest", std::nullopt, 1, true}}, environment);
}

// Two layouts are mixed: PreInvocation and Stop hold the hook directly in their array, while the
// two tool events wrap it in a group that matches everything. All of it sits under the key
// "pomarel" instead of "hooks", which goes with the mergeNamed method in hooks().
QString antigravityHooksSnippet(const Environment& environment)
{
    const auto hook = [&](const QString& event) {
        return claudeHook(reportHookCommand(QStringLiteral("antigravity"), event, 0, environment), 5);
    };
    const auto group
        = [&](const QString& event) { return JSONValue::Array {claudeHookGroup(QStringLiteral("*"), hook(event))}; };
    return encode(JSONValue::Object {{"pomarel",
        JSONValue::Object {
            {"PreInvocation", JSONValue::Array {hook(QStringLiteral("PreInvocation"))}},
            {"Stop", JSONValue::Array {hook(QStringLiteral("Stop"))}},
            {"PreToolUse", group(QStringLiteral("PreToolUse"))},
            {"PostToolUse", group(QStringLiteral("PostToolUse"))},
        }}});
}

// The matcher belongs to the hook object itself here, not to a surrounding group, so claudeHook()
// and claudeHookGroup() don't fit. A null matcher adds no key.
QString copilotHooksSnippet(const Environment& environment)
{
    const struct {
        const char* event;
        const char* matcher;
    } events[] = {{"userPromptSubmitted", nullptr}, {"agentStop", nullptr},
        {"notification", "permission_prompt|elicitation_dialog"}, {"postToolUse", nullptr}};
    JSONValue::Object hooks;
    for (const auto& entry : events) {
        const QString event = QString::fromLatin1(entry.event);
        JSONValue::Object hook {{"type", "command"},
            {"bash", reportHookCommand(QStringLiteral("copilot"), event, 0, environment)}, {"timeoutSec", 5}};
        if (entry.matcher)
            hook.insert({"matcher", entry.matcher});
        hooks.insert_or_assign(event, JSONValue::Array {std::move(hook)});
    }
    return encode(JSONValue::Object {{"version", 1}, {"hooks", std::move(hooks)}});
}

// Only start and stop are hooked, so this snippet never reports that the agent waits for input.
QString kiroHooksSnippet(const Environment& environment)
{
    const auto entry = [&](AgentEventKind kind) {
        return JSONValue::Array {JSONValue::Object {{"command", shellURLCommand(kind, environment)}}};
    };
    return encode(JSONValue::Object {{"hooks",
        JSONValue::Object {
            {"userPromptSubmit", entry(AgentEventKind::start)}, {"stop", entry(AgentEventKind::stop)}}}});
}

// The YAML is written by hand and its nesting rests on the indentation: the event name is two
// spaces in, its list item four.
QString hermesHooksSnippet(const Environment& environment)
{
    QStringList lines {QStringLiteral("hooks:")};
    const std::pair<const char*, AgentEventKind> events[] = {{"pre_llm_call", AgentEventKind::start},
        {"post_llm_call", AgentEventKind::stop}, {"pre_approval_request", AgentEventKind::input}};
    for (const auto& [event, kind] : events) {
        lines << QStringLiteral("  %1:").arg(QLatin1String(event));
        lines << QStringLiteral("    - command: ") + shellURLCommand(kind, environment);
    }
    return lines.join(QLatin1Char('\n'));
}

// There is a single command for notifications, with nothing to tell one occasion from another, so
// each is reported as a stop.
QString aiderNotifySnippet(const Environment& environment)
{
    return QStringLiteral("notifications: true\nnotifications-command: ")
        + shellURLCommand(AgentEventKind::stop, environment);
}

QString ownExecutable()
{
    // On Linux this link names the program file of the running process. The 10 characters chopped
    // below are exactly the length of the " (deleted)" suffix, its leading space included.
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // A program replaced while running reads as "<path> (deleted)"; hooks
    // should still name the path.
    if (path.endsWith(QStringLiteral(" (deleted)")))
        path.chop(10);
    return path;
}

} // namespace

std::optional<Event> parse(QStringView url)
{
    if (!std::all_of(url.begin(), url.end(), isURLCharacter))
        return std::nullopt;
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and an empty scheme (0).
    if (colon <= 0)
        return std::nullopt;
    const QStringView scheme = url.first(colon);
    // The comparison is case-sensitive, so "Pomarel" is refused.
    if (scheme != u"pomarel" && scheme != u"tolvane")
        return std::nullopt;
    QStringView rest = url.sliced(colon + 1);
    // The fragment goes before the query is looked for, so a question mark or ampersand behind the
    // hash can't add items.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest = rest.first(hash);
    if (!rest.startsWith(u"//"))
        return std::nullopt;
    rest = rest.sliced(2);

    // The host, taken as written: the authority without user information and
    // port.
    qsizetype authorityEnd = rest.size();
    // The authority ends at whichever of the two comes first, or at the end of the text when
    // neither is there.
    for (const QChar end : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QStringView host = rest.first(authorityEnd);
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0)
        host = host.sliced(at + 1);
    // The port is checked for digits and then ignored. An empty one, as in "agent-event:", passes
    // too, since there is no character to fail the test.
    if (const qsizetype port = host.lastIndexOf(QLatin1Char(':')); port >= 0) {
        const QStringView digits = host.sliced(port + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        host = host.first(port);
    }
    if (host != u"agent-event")
        return std::nullopt;

    // Searching all of `rest` steps over a path, so "agent-event/x?..." reads the same as
    // "agent-event?...".
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question < 0)
        return std::nullopt;
    QList<QueryItem> items;
    for (const QStringView part : rest.sliced(question + 1).split(QLatin1Char('&'))) {
        // Only the first equals sign divides: "a=b=c" is the name "a" with the value "b=c".
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const std::optional<QString> name = percentDecoded(equals < 0 ? part : part.first(equals));
        std::optional<QString> value;
        if (equals >= 0) {
            value = percentDecoded(part.sliced(equals + 1));
            // A broken escape refuses the whole URL, even in an item that is not needed.
            if (!value)
                return std::nullopt;
        }
        if (!name)
            return std::nullopt;
        items.append({*name, value});
    }

    // The first item named "e" decides; if it has no value, later ones are not tried.
    const QueryItem* kindItem = firstNamed(items, u"e");
    if (!kindItem || !kindItem->value)
        return std::nullopt;
    const std::optional<AgentEventKind> kind = agentEventKind(*kindItem->value);
    if (!kind)
        return std::nullopt;
    const QueryItem* pidItem = firstNamed(items, u"pid");
    if (!pidItem || !pidItem->value)
        return std::nullopt;
    const std::optional<qint32> pid = decimalInt32(*pidItem->value);
    // Pid 1 is the system's init process, and zero or a negative number names no single process.
    if (!pid || *pid <= 1)
        return std::nullopt;
    return Event {*kind, *pid};
}

// Order and duplicates of the kept URLs are preserved. An empty `handedBy` keeps nothing.
QStringList fromTheirAgents(const QStringList& urls, const QList<qint32>& handedBy)
{
    QStringList kept;
    for (const QString& url : urls) {
        const std::optional<Event> event = parse(url);
        if (event && handedBy.contains(event->pid)) {
            kept.append(url);
            continue;
        }
        // The log gives the pid of a well-formed event but does not repeat the URL text.
        if (event)
            qCWarning(hooksLog, "Ignored an agent event for process %d: that process did not hand it over",
                int(event->pid));
        else
            qCWarning(hooksLog, "Ignored a URL that is no agent event");
    }
    return kept;
}

Environment Environment::current()
{
    // The socket path is captured here, once; the plugin text is made from it each time
    // pluginScript is called.
    return Environment {ownExecutable(), HookSocket::shellWord(),
        [socket = HookSocket::fixedPath()](const QString& source) { return AgentPlugin::script(source, socket); }};
}

// The result must be run by a shell. The double quotes let that shell fill in $PPID while keeping
// it from treating the ampersand as the end of a background command.
QString urlCommand(AgentEventKind kind, const Environment& environment)
{
    return ShellQuote::word(environment.executable) + QStringLiteral(" \"pomarel://agent-event?e=") + rawValue(kind)
        + QStringLiteral("&pid=$PPID\"");
}

// The URL command is quoted as one argument, so that $PPID is filled in by the sh started here and
// names that shell's parent.
QString shellURLCommand(AgentEventKind kind, const Environment& environment)
{
    return QStringLiteral("sh -c ") + ShellQuote::word(urlCommand(kind, environment));
}

// With source "qwen", event "Stop" and status 0 the socket receives
// {"pomarel":"qwen","event":"Stop","payload":...} and the hook exits 0. The exit follows a
// semicolon, so a failing nc doesn't change the status. `source` and `event` go unescaped into a
// quoted printf format that is also JSON, so they must be plain words, as the callers here pass.
// The four values are filled in by one arg() call, which leaves the shell's own %s alone.
QString reportHookCommand(const QString& source, const QString& event, int status, const Environment& environment)
{
    // The payload is read whole first so that an empty one can stand in as {}:
    // the envelope then stays one JSON object.
    return QStringLiteral("{ printf '{\"pomarel\":\"%1\",\"event\":\"%2\",\"payload\":'; p=$(cat); "
                          "case $p in *[![:space:]]*) ;; *) p='{}' ;; esac; printf '%s}' \"$p\"; } "
                          "| /usr/bin/nc -U %3 >/dev/null 2>&1; exit %4")
        .arg(source, event, environment.socket, QString::number(status));
}

// The request goes to the socket as it is, without the envelope of reportHookCommand(). Standard
// output must stay open, unlike there, because the agent reads the answer from it.
QString permissionRelayCommand(const Environment& environment)
{
    return QStringLiteral("/usr/bin/nc -U %1 2>/dev/null || true").arg(environment.socket);
}

QList<Hook> hooks(const Environment& environment)
{
    using HookInstaller::Method;
    // Calling an empty std::function would throw, so an Environment without a plugin source yields
    // an empty snippet instead.
    const auto plugin = [&](const char* source) {
        return environment.pluginScript ? environment.pluginScript(QString::fromLatin1(source)) : QString();
    };
    // The method has to suit the file: the manual rows are those with a YAML file or a placeholder
    // in the path, and the ownFile rows name files of Pomarel's own, which hold nothing of the
    // user's to merge with.
    return {
        {"Claude Code", "~/.claude/settings.json", claudeHooksSnippet(environment), Method::mergeJSON},
        {"Codex", "~/.codex/hooks.json", codexHooksSnippet(environment), Method::mergeJSON},
        {"Gemini CLI", "~/.gemini/settings.json", geminiHooksSnippet(environment), Method::mergeJSON},
        {"Antigravity", "~/.gemini/config/hooks.json", antigravityHooksSnippet(environment), Method::mergeNamed},
        {"Hermes", "~/.hermes/config.yaml", hermesHooksSnippet(environment), Method::manual},
        {"Droid", "~/.factory/settings.json", droidHooksSnippet(environment), Method::mergeJSON},
        {"Copilot CLI", "~/.copilot/hooks/pomarel.json", copilotHooksSnippet(environment), Method::ownFile},
        {"Qwen Code", "~/.qwen/settings.json", qwenHooksSnippet(environment), Method::mergeJSON},
        {"Devin CLI", "~/.config/devin/config.json", devinHooksSnippet(environment), Method::mergeJSON},
        {"Junie CLI", "~/.junie/config.json", junieHooksSnippet(environment), Method::mergeJSON},
        {"Kiro CLI", "~/.kiro/agents/<agent>.json", kiroHooksSnippet(environment), Method::manual},
        {"opencode", "~/.config/opencode/plugins/pomarel.js", plugin("opencode"), Method::ownFile},
        {"Kilo Code", "~/.config/kilo/plugins/pomarel.js", plugin("kilo"), Method::ownFile},
        {"Aider", "~/.aider.conf.yml", aiderNotifySnippet(environment), Method::manual},
    };
}

} // namespace pomarel::AgentEventURL
