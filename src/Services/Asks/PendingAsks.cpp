/*
 * Takes a permission request through a few early refusals, finds its agent's session on a worker
 * thread, and back in the store's own context turns it into a held entry with an expiry timer.
 * From then on answers, timeouts, lost connections, turn events and the session poll compete to
 * end that entry. They find it by ask id, never by a stored index, since list positions shift as
 * entries leave. take() is the single way out of m_held, so whoever comes second finds no entry
 * and writes nothing.
 */
#include "Services/Asks/PendingAsks.h"

#include "Platform/BackgroundTask.h"
#include "Platform/Crypto.h"
#include "Platform/ForeignFile.h"
#include "Platform/ProcFs.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Hooks/HookConnection.h"

#include <QRandomGenerator>
#include <QSet>
#include <QThread>

namespace pomarel {

namespace {

QFuture<void> done()
{
    return QtFuture::makeReadyFuture();
}

} // namespace

PendingAsks::Environment PendingAsks::Environment::live()
{
    Environment environment;
    // The directory is worked out once, here, and each lambda keeps its own copy, so the worker
    // threads that call them share nothing with the store.
    environment.sessions = [directory = ClaudeSessionReader::defaultDirectory()](
                               const QString& sessionId) { return sessionsNamed(sessionId, directory); };
    environment.descends = &PendingAsks::descendsFrom;
    environment.session = [directory = ClaudeSessionReader::defaultDirectory()](
                              qint32 pid) { return ClaudeSessionReader::read(directory, pid); };
    return environment;
}

PendingAsks::PendingAsks(
    Environment environment, std::function<QList<AgentRow>()> agents, std::function<bool()> offering, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_agents(std::move(agents))
    , m_offering(std::move(offering))
    , m_watchTimer(new QTimer(this))
{
    // Only the interval is set here; watchIfHolding() starts and stops the timer as entries come
    // and go.
    m_watchTimer->setInterval(m_environment.watchEvery);
    connect(m_watchTimer, &QTimer::timeout, this, [this] { watch(); });
}

PendingAsks::~PendingAsks() = default;

// An empty reply carries no decision, which leaves the question to the agent's own dialog. A null
// connection is ignored.
void PendingAsks::close(const std::shared_ptr<HookReplying>& connection)
{
    if (connection)
        connection->respond(std::nullopt);
}

QFuture<void> PendingAsks::receive(const HookRequest& request, std::shared_ptr<HookReplying> connection)
{
    // Taken before the lookup, because lookups may finish out of order. If A arrives at 1 s and B
    // at 2 s but B is held first, A ends only entries that arrived before 1 s, so the newer B
    // stays.
    const auto arrived = std::chrono::steady_clock::now();
    const char* reason = nullptr;
    if (!m_offering())
        reason = "no phone may answer";
    else if (!request.fromClaudeCode)
        reason = "another host than Claude Code sent it";
    else if (!request.caller)
        reason = "its sender is unknown";
    // Past this point `request.caller` has a value, which the lookup below relies on when it
    // dereferences it.
    if (reason) {
        qCDebug(hooksLog, "A PermissionRequest is left to its dialog: %s", reason);
        close(connection);
        return done();
    }

    // One snapshot serves both the candidate pids and, after the lookup, the member and label of
    // the entry, so both speak of the same list of agents.
    const QList<AgentRow> rows = m_agents();
    QSet<qint32> candidates;
    for (const AgentRow& row : rows) {
        if (row.kind == AgentKind::claude)
            candidates.insert(row.pid);
    }
    // The session files and the process ancestry are read off the main thread.
    const auto lookup = [sessions = m_environment.sessions, descends = m_environment.descends, candidates,
                            sessionId = request.sessionId, caller = *request.caller]() -> std::optional<ClaudeSession> {
        // The session id alone is not enough: the session's process must also be a listed agent
        // and an ancestor of the sender. The set test comes first because it spares the walk
        // through the process table.
        for (const ClaudeSession& session : sessions(sessionId)) {
            if (candidates.contains(session.pid) && descends(caller, session.pid))
                return session;
        }
        return std::nullopt;
    };
    return whenFinished(runInBackground(lookup), this,
            [this, request, connection, rows, arrived](std::optional<ClaudeSession> session) {
                // The offer is asked for again, since it may have been withdrawn while the lookup
                // ran.
                if (!m_offering() || !session) {
                    close(connection);
                    return;
                }
                // A session file without an entrypoint passes; one that names anything but `cli`
                // does not.
                if (session->kind != u"interactive" || (session->entrypoint && *session->entrypoint != u"cli")) {
                    close(connection);
                    return;
                }
                const auto row = std::find_if(rows.begin(), rows.end(), [&](const AgentRow& candidate) {
                    return candidate.kind == AgentKind::claude && candidate.pid == session->pid;
                });
                if (row == rows.end() || !takes(request.toolName, session->version)) {
                    close(connection);
                    return;
                }
                // The timer and connection callbacks below capture this id rather than the entry,
                // which may be gone by the time they run.
                const QString askId = newID();
                auto hook = HookAsk::make(request, askId, m_environment.now());
                if (!hook) {
                    close(connection);
                    return;
                }

                const auto version = session->version ? parse(*session->version) : std::nullopt;
                // With the default times, version 2.1.288 gets 86370 s and 2.1.287 gets 590 s. A
                // missing or unreadable version counts as old and gets the short hold.
                auto holdTime = version && *version >= dayHoldVersion ? m_environment.hold : m_environment.shortHold;
                // This can only shorten the hold: a subagent's 590 s becomes 60 s, while a hold
                // already below the subagent limit stays as it is.
                if (request.fromSubagent && m_environment.subagentHold < holdTime)
                    holdTime = m_environment.subagentHold;

                // The agent shows one dialog at a time: a newer request
                // means that the dialog of an older one is gone, however it
                // was answered.
                endAsksOf(row->member(), arrived);
                // Claude Code writes its session file by the computer's clock.
                Held entry {*hook, row->member(), row->label(), connection,
                    new BootTimer(m_environment.bootClock, this), arrived, QDateTime::currentDateTimeUtc(), {},
                    false};
                connect(entry.expiry, &BootTimer::timeout, this, [this, askId] { finish(askId, std::nullopt); });
                entry.expiry->start(holdTime);
                m_held.append(entry);
                // Must follow the append, because it decides from m_held whether the poll timer
                // should run.
                watchIfHolding();
                connection->onGone(this, [this, askId] { finish(askId, std::nullopt); });
                onChange(entry.member, entry.hook);
            })
        // A store that went away during the lookup leaves the request to the
        // agent's dialog rather than to a connection nobody answers.
        .onCanceled([connection] { connection->respond(std::nullopt); });
}

// Entries are kept in the order they were held, so with several for one member the one held
// earliest is returned.
std::optional<RelayMessage::PendingAsk> PendingAsks::current(const Member& member) const
{
    for (const Held& entry : m_held) {
        if (entry.member == member)
            return entry.hook.ask;
    }
    return std::nullopt;
}

qsizetype PendingAsks::indexOf(const QString& askId) const
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].hook.ask.askId == askId)
            return i;
    }
    return -1;
}

// The caller must pass a valid index and then owns the connection's ending: take() itself writes
// no reply. The returned entry's `expiry` is null, as the timer is deleted here.
PendingAsks::Held PendingAsks::take(qsizetype index)
{
    Held entry = m_held.takeAt(index);
    if (entry.expiry)
        delete entry.expiry.data();
    watchIfHolding();
    // Sent after the removal, so a listener that calls current() no longer gets this entry, only
    // another one of the same member if there is one.
    onChange(entry.member, std::nullopt);
    return entry;
}

std::optional<AnswerRefusal> PendingAsks::check(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const
{
    // An unknown id, an absent member and a member other than the entry's own all give the same
    // refusal, before the choice itself is looked at.
    const qsizetype index = indexOf(askId);
    if (index < 0 || !member || *member != m_held[index].member)
        return AnswerRefusal::stale;
    const HookAsk& hook = m_held[index].hook;
    if (AnswerRules::validate(choice, hook.ask))
        return AnswerRefusal::invalid;
    // The reply is built here only to learn that it exists and fits; a reply of exactly
    // maxReplyBytes is accepted. Nothing is sent or changed.
    const auto decision = hook.decision(choice);
    if (!decision || decision->size() > HookConnection::maxReplyBytes)
        return AnswerRefusal::invalid;
    return std::nullopt;
}

QFuture<AnswerResult> PendingAsks::answer(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice)
{
    if (const auto refusal = check(askId, member, choice))
        return QtFuture::makeReadyFuture(AnswerResult::failure(*refusal));
    // check() reports only a refusal, so the entry is looked up and its reply built again. Both
    // must happen before take(), which removes the entry they read.
    const qsizetype index = indexOf(askId);
    const auto decision = index < 0 ? std::nullopt : m_held[index].hook.decision(choice);
    if (!decision)
        return QtFuture::makeReadyFuture(AnswerResult::failure(AnswerRefusal::stale));
    const Held entry = take(index);
    // The label is copied into the continuation because `entry` ends with this function, while the
    // write may finish later. A write that fails is reported as stale, and the entry is not put
    // back.
    return whenFinished(entry.connection->respond(*decision), this, [label = entry.label](bool written) {
        return written ? AnswerResult::success(label) : AnswerResult::failure(AnswerRefusal::stale);
    });
}

// Ends an entry without an answer's result. An id no longer held is a normal case, for instance
// when the hook process goes away just after an answer, and gives a finished future.
QFuture<void> PendingAsks::finish(const QString& askId, std::optional<QByteArray> decision)
{
    const qsizetype index = indexOf(askId);
    if (index < 0)
        return done();
    const Held entry = take(index);
    return whenFinished(entry.connection->respond(std::move(decision)), this, [](bool) {});
}

QFuture<void> PendingAsks::releaseAll()
{
    // The ids are collected first because finish() removes entries from the list being walked.
    // endAsksOf() and watch() do the same.
    QStringList ids;
    for (const Held& entry : m_held)
        ids.append(entry.hook.ask.askId);
    QList<QFuture<void>> closing;
    for (const QString& id : ids)
        closing.append(finish(id, std::nullopt));
    if (closing.isEmpty())
        return done();
    return whenFinished(QtFuture::whenAll(closing.begin(), closing.end()), this, [](const QList<QFuture<void>>&) {});
}

// The comparison is strict, and it uses arrival times rather than the moment of the call. A turn
// event stamped 4.9 s but handled late spares a request that arrived at 5.0 s.
void PendingAsks::endAsksOf(const Member& member, std::chrono::steady_clock::time_point at)
{
    QStringList over;
    for (const Held& entry : std::as_const(m_held)) {
        if (entry.member == member && entry.arrived < at)
            over.append(entry.hook.ask.askId);
    }
    for (const QString& id : std::as_const(over))
        finish(id, std::nullopt);
}

void PendingAsks::turnEvent(const Member& member, std::chrono::steady_clock::time_point at)
{
    endAsksOf(member, at);
}

void PendingAsks::watchIfHolding()
{
    // An already running timer is left alone: starting a QTimer again restarts its interval, so a
    // run of new requests would keep putting off the next read. Without a session reader there is
    // no polling.
    if (m_held.isEmpty())
        m_watchTimer->stop();
    else if (!m_watchTimer->isActive() && m_environment.session)
        m_watchTimer->start();
}

// Judges one entry against one reading of its session file and stores the first wait it sees in
// the entry. Suppose the entry was held at 10:00:05 and no wait was seen yet: a busy status from
// 10:00:04 keeps it, since the file may lag behind, while one from 10:00:06 ends it.
bool PendingAsks::movedOn(Held& entry, const ClaudeSession& session)
{
    // Another session in the same process (the conversation was cleared or
    // another one resumed): nothing of the old one is on screen.
    if (session.sessionId != entry.hook.request.sessionId)
        return true;
    // A file without a status proves nothing either way, so the entry stays.
    if (!session.status)
        return false;
    if (*session.status == ClaudeSession::Status::waiting) {
        if (!entry.sawWait) {
            entry.sawWait = true;
            // The start of this wait becomes the mark for later readings. If it is 10:00:05 and a
            // later reading says waiting since 10:00:09, the first wait is over. When either time
            // is missing the two cannot be told apart and the entry stays.
            entry.waitSince = session.statusUpdatedAt;
            return false;
        }
        // A wait that began later: the one of this ask ended in between.
        return session.statusUpdatedAt && entry.waitSince && *session.statusUpdatedAt != *entry.waitSince;
    }
    // The hook may come before the file says the agent waits: a status
    // other than waiting ends the ask only once its wait was seen, or when
    // it was taken after the ask was held.
    return entry.sawWait || (session.statusUpdatedAt && *session.statusUpdatedAt > entry.heldAt);
}

QFuture<void> PendingAsks::watch()
{
    // One reading at a time: a timer tick that comes while a slow one is still running is dropped.
    if (m_watching || m_held.isEmpty() || !m_environment.session)
        return done();
    m_watching = true;
    QList<qint32> pids;
    for (const Held& entry : std::as_const(m_held)) {
        // Several entries may belong to one process, whose file is then read once and judged for
        // each of them.
        if (!pids.contains(entry.member.pid))
            pids.append(entry.member.pid);
    }
    const auto reading = [session = m_environment.session, pids] {
        QHash<qint32, ClaudeSession> read;
        for (const qint32 pid : pids) {
            // A file that is missing, or that names another pid, leaves no result for this
            // process, and its entries are kept until a later reading.
            if (std::optional<ClaudeSession> found = session(pid); found && found->pid == pid)
                read.insert(pid, *found);
        }
        return read;
    };
    return whenFinished(runInBackground(reading), this, [this](const QHash<qint32, ClaudeSession>& read) {
        m_watching = false;
        QStringList over;
        // The loop needs modifiable entries, because movedOn() records the wait it sees in them.
        for (Held& entry : m_held) {
            const auto found = read.constFind(entry.member.pid);
            if (found != read.cend() && movedOn(entry, *found))
                over.append(entry.hook.ask.askId);
        }
        for (const QString& id : std::as_const(over))
            finish(id, std::nullopt);
    });
}

QString PendingAsks::newID()
{
    // A failure of the library becomes an empty array, so the length test below covers both no
    // bytes and too few.
    QByteArray bytes = Crypto::randomBytes(16).value_or(QByteArray());
    if (bytes.size() != 16) {
        // The system's own generator, should the crypto library fail.
        bytes = QByteArray(16, Qt::Uninitialized);
        // Each byte is filled from its own 32-bit draw, of which the low 8 bits are kept.
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    }
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<PendingAsks::Version> PendingAsks::parse(const QString& version)
{
    const QStringList pieces = version.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    Version parsed {};
    for (int i = 0; i < 3; ++i) {
        qsizetype digits = 0;
        // Only leading ASCII digits count: "85 (Claude Code)" gives 85, while "v2" has none and
        // makes the whole version unreadable.
        while (digits < pieces[i].size() && pieces[i][digits] >= u'0' && pieces[i][digits] <= u'9')
            ++digits;
        bool ok = false;
        parsed[i] = pieces[i].left(digits).toLongLong(&ok);
        // `ok` is also false when the digits overflow 64 bits, so a huge number gives nothing
        // rather than a wrong version.
        if (digits == 0 || !ok)
            return std::nullopt;
    }
    return parsed;
}

// Tools other than the two named here pass whatever the version, even when it is absent. For those
// two, an absent or unreadable version is a refusal.
bool PendingAsks::takes(const QString& tool, const std::optional<QString>& version)
{
    Version least {};
    if (tool == u"AskUserQuestion")
        least = questionVersion;
    else if (tool == u"ExitPlanMode")
        least = planVersion;
    else
        return true;
    const auto parsed = version ? parse(*version) : std::nullopt;
    // Arrays compare number by number from the left, so 2.1.100 is above 2.1.85, which a
    // comparison of the texts would get wrong, and 2.2.0 is above 2.1.233.
    return parsed && *parsed >= least;
}

QList<ClaudeSession> PendingAsks::sessionsNamed(const QString& sessionId, const QString& directory)
{
    for (int pass = 0; pass < 2; ++pass) {
        QList<ClaudeSession> found;
        bool unreadable = false;
        for (const QString& name : ForeignFile::entryNames(directory)) {
            // The length test drops a file named just ".json", which has no name before its
            // ending.
            if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
                continue;
            const auto bytes = ForeignFile::readRegularFile(directory + u'/' + name, ClaudeSessionReader::maxFileBytes);
            // A file that cannot be read at all is passed over and does not cause a second pass;
            // only one that was read but did not parse does.
            if (!bytes)
                continue;
            const auto session = ClaudeSessionReader::parse(*bytes);
            if (!session)
                unreadable = true; // perhaps caught while Claude Code rewrote it
            else if (session->sessionId == sessionId)
                found.append(*session);
        }
        // Any match ends the search at once, even if another file did not parse. The second pass
        // returns whatever it found, possibly nothing.
        if (!found.isEmpty() || !unreadable || pass == 1)
            return found;
        // Blocks the calling thread, so this function belongs on a worker and not on the main
        // thread.
        QThread::msleep(100);
    }
    return {};
}

bool PendingAsks::descendsFrom(qint32 a, qint32 b)
{
    // Process 1 is the ancestor of nearly every process, so accepting it would make almost any
    // sender match.
    if (b <= 1)
        return false;
    qint32 current = a;
    // The parent is compared, never `a` itself, so a process does not descend from itself. With
    // 500 started by 400 and 400 by 300, asking for 300 succeeds on the second step. The bound
    // also ends the walk if processes change while it runs.
    for (int step = 0; step < 8; ++step) {
        const auto stat = ProcFs::readStat(current);
        // A process that has exited, or one whose parent is the top of the tree, ends the walk
        // with a no.
        if (!stat || stat->ppid < 2)
            return false;
        current = stat->ppid;
        if (current == b)
            return true;
    }
    return false;
}

} // namespace pomarel
