/*
 * Works out which single tool call an agent is blocked on and returns it as a PendingToolCall,
 * from one of three sources. read() takes the tail of a transcript, hands its lines to pending()
 * and keeps the outcome in one process-wide cache guarded by a mutex. fromOrca() rebuilds a
 * question from the state a terminal reports, and plan() rebuilds a plan approval from the file
 * named on screen, while planFile() reads such a file within size and folder limits. The ids of
 * the last two sources come from a digest of the content, so the same content gives the same id
 * again.
 */
#include "Services/Asks/PendingToolCalls.h"

#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Asks/TerminalDialog.h"
#include "Services/Transcript/TranscriptFile.h"
#include "Services/Transcript/TranscriptNormalizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QStringDecoder>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel {

namespace {

struct CacheEntry {
    // Compared with the file's present state on each lookup; when they differ the entry counts as
    // absent and is replaced.
    TranscriptFile::State state;
    // Empty is a cached outcome too, so a transcript without a single pending call is not parsed
    // again until its state changes.
    std::optional<PendingToolCall> call;
};

struct Cache {
    QMutex lock;
    QHash<QString, CacheEntry> entries;
};

Cache& cache()
{
    static Cache shared;
    return shared;
}

// Atomic because read() raises it before it takes the cache lock again.
std::atomic<int> parseCount {0};

bool hasTypeMarker(const QByteArray& line)
{
    for (const QByteArray& marker : TranscriptNormalizer::kept()) {
        if (line.contains(marker))
            return true;
    }
    return false;
}

// The items of the line's message content: an array of objects.
const JSONValue::Array* contentItems(const JSONValue& line)
{
    const auto message = line[u"message"];
    if (!message)
        return nullptr;
    const auto content = (*message)[u"content"];
    return content ? content->arrayValue() : nullptr;
}

// The real path of an open descriptor.
std::optional<QString> descriptorPath(int fd)
{
    // The link under /proc names the file the descriptor really refers to, even if the path it was
    // opened by has been replaced since.
    const QString link = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const QString target = QFile::symLinkTarget(link);
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

} // namespace

// Replays the lines in order and keeps the tool uses still open: an assistant line adds its own, a
// user line removes those it answers. With uses A and B and then a result for A, B is left and
// returned; without that result two are left and nothing is returned.
std::optional<PendingToolCall> PendingToolCalls::pending(const QList<QByteArray>& lines)
{
    QList<PendingToolCall> calls;
    for (const QByteArray& bytes : lines) {
        // The cheap byte search spares parsing a huge line that cannot matter; shorter lines go
        // straight to the parser.
        if (bytes.size() > longLine && !hasTypeMarker(bytes))
            continue;
        const auto line = JSONValue::parse(bytes);
        if (!line || !line->isObject())
            continue;
        // Lines marked as sidechain neither add nor answer calls here, so they cannot disturb the
        // main conversation's count.
        const auto sidechain = (*line)[u"isSidechain"];
        if (sidechain && sidechain->boolValue() == true)
            continue;
        const auto type = line->stringMember(u"type");
        if (type == u"assistant") {
            const JSONValue::Array* items = contentItems(*line);
            if (!items)
                continue;
            for (const JSONValue& item : *items) {
                if (item.stringMember(u"type") != u"tool_use")
                    continue;
                const auto id = item.stringMember(u"id");
                const auto name = item.stringMember(u"name");
                const auto input = item[u"input"];
                // A use lacking any of these parts could not be shown or matched to its result, so
                // it is not counted.
                if (!id || !name || !input || !input->isObject())
                    continue;
                calls.append(PendingToolCall {*id, *name, *input});
            }
        } else if (type == u"user") {
            QStringList answered;
            if (const JSONValue::Array* items = contentItems(*line)) {
                for (const JSONValue& item : *items) {
                    if (item.stringMember(u"type") != u"tool_result")
                        continue;
                    if (const auto id = item.stringMember(u"tool_use_id"))
                        answered.append(*id);
                }
            }
            // A line that carries results is an answer and not a new prompt, so calls it does not
            // name stay open. Ids whose tool use lies before the tail that was read simply match
            // nothing.
            if (!answered.isEmpty()) {
                calls.removeIf([&](const PendingToolCall& call) { return answered.contains(call.id); });
                continue;
            }
            const auto meta = (*line)[u"isMeta"];
            if (meta && meta->boolValue() == true)
                continue;
            // Any other user line that is not meta, such as one whose content is plain text, means
            // the conversation has moved on, so calls left open before it are no longer waited on.
            calls.clear();
        }
    }
    if (calls.size() != 1)
        return std::nullopt;
    return calls.first();
}

std::optional<PendingToolCall> PendingToolCalls::read(const QString& transcript)
{
    const TranscriptFile file(transcript);
    // Taken before the lines are read: if the file grows in between, the older state is cached,
    // and the next look sees a difference and parses again.
    const auto state = file.state();
    if (!state)
        return std::nullopt;
    Cache& shared = cache();
    {
        // The lock covers only the lookup and, further down, the insert. Parsing runs without it,
        // so two threads may parse the same transcript at once and the later insert wins.
        QMutexLocker locker(&shared.lock);
        const auto entry = shared.entries.constFind(transcript);
        if (entry != shared.entries.cend() && entry->state == *state)
            return entry->call;
    }
    QList<QByteArray> lines;
    for (TranscriptFile::Line& line : file.lines(file.end(), tailLines))
        lines.append(std::move(line.data));
    const auto call = pending(lines);
    ++parseCount;
    QMutexLocker locker(&shared.lock);
    // A full cache is emptied as a whole instead of dropping the oldest entry; the cost is one new
    // parse for each transcript still in use.
    if (shared.entries.size() >= cacheSize)
        shared.entries.clear();
    shared.entries.insert(transcript, CacheEntry {*state, call});
    return call;
}

std::optional<PendingToolCall> PendingToolCalls::fromOrca(const std::optional<OrcaAgentState>& state)
{
    if (!state || state->phase != OrcaAgentState::Phase::waiting)
        return std::nullopt;
    if (state->hookEvent != u"PermissionRequest" || state->toolName != u"AskUserQuestion" || !state->interactivePrompt)
        return std::nullopt;
    // The digest is taken over the raw prompt bytes, so a prompt with different text gets a new id
    // even if its JSON means the same.
    const QByteArray prompt = state->interactivePrompt->toUtf8();
    const auto input = JSONValue::parse(prompt);
    if (!input || !input->isObject())
        return std::nullopt;
    return PendingToolCall {
        QStringLiteral("orca:") + TerminalDialog::shortDigest(prompt), QStringLiteral("AskUserQuestion"), *input};
}

std::optional<PendingToolCall> PendingToolCalls::plan(
    const QString& screen, const std::function<std::optional<QString>(const QString& path)>& load)
{
    const auto shown = TerminalDialog::planFile(screen);
    if (!shown)
        return std::nullopt;
    const QString path = plansFolder() + u'/' + shown->mid(16); // after "~/.claude/plans/"
    const auto text = load(path);
    if (!text || text->isEmpty())
        return std::nullopt;
    JSONValue::Object input;
    input.insert_or_assign(QStringLiteral("plan"), JSONValue(*text));
    input.insert_or_assign(QStringLiteral("planFilePath"), JSONValue(path));
    // Only the plan's text enters the digest: an edited plan becomes a different call, while the
    // same text under another path keeps its id.
    return PendingToolCall {QStringLiteral("plan:") + TerminalDialog::shortDigest(text->toUtf8()),
        QStringLiteral("ExitPlanMode"), JSONValue(std::move(input))};
}

std::optional<QString> PendingToolCalls::planFile(const QString& path, const QString& folder)
{
    // Resolved first because the descriptor's path is compared with it below, and that path has no
    // links left in it. It is empty when the folder does not exist.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty())
        return std::nullopt;
    struct stat info { };
    const int fd = ForeignFile::openRegular(path, ForeignFile::Links::refuse, &info);
    if (fd < 0)
        return std::nullopt;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    if (info.st_size > maxPlanBytes)
        return std::nullopt;
    const auto real = descriptorPath(fd);
    // The added slash keeps a sibling such as "plans-old" from matching "plans". A file unlinked
    // after opening fails too, since Linux appends " (deleted)" to the name and it no longer ends
    // in ".md".
    if (!real || !real->endsWith(QLatin1String(".md")) || !real->startsWith(realFolder + u'/'))
        return std::nullopt;
    // One byte more than allowed, to see a file that grew since it was checked.
    QByteArray bytes(maxPlanBytes + 1, Qt::Uninitialized);
    qint64 done = 0;
    // A read may return fewer bytes than asked for, so it repeats until the end of the file or a
    // full buffer; a read interrupted by a signal is tried again.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += got;
    }
    if (done > maxPlanBytes)
        return std::nullopt;
    bytes.truncate(done);
    // Stateless treats the bytes as the complete text, so a character cut off at the end is an
    // error instead of waiting for more input. The conversion to QString does the decoding, hence
    // hasError() comes after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString PendingToolCalls::plansFolder()
{
    return XdgPaths::home() + QLatin1String("/.claude/plans");
}

void PendingToolCalls::forget()
{
    QMutexLocker locker(&cache().lock);
    cache().entries.clear();
}

int PendingToolCalls::parses()
{
    return parseCount.load();
}

} // namespace pomarel
