/*
 * Adds up what Claude Code sessions cost from their transcripts and posts the changed totals, one
 * request per session, to the URL and with the token found in the reporter folder's curl.cfg. A
 * timer starts one cycle after another; a cycle moves the ledger to a background thread, where
 * files are read and totals brought up to date, then takes it back and sends from the object's own
 * side. The ledger is the state that lasts between cycles: read positions, counted entries,
 * totals, and the amounts already posted. Because it is away during the read, cycles must not
 * overlap.
 */
#include "Services/SharedPlan/TranscriptCostReporter.h"

#include "Platform/AtomicFile.h"
#include "Platform/BackgroundTask.h"
#include "Platform/Crypto.h"
#include "Platform/ForeignFile.h"
#include "Services/Account/AccountTransport.h"
#include "Services/SharedPlan/StatusLineInstaller.h"
#include "Shared/JSONValue.h"
#include "Shared/ServerHost.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

Q_LOGGING_CATEGORY(lcCosts, "pomarel.transcript-costs")

namespace pomarel {

namespace {

// Reading transcripts and writing the marker files share this pool, at the lowest thread priority
// so that parsing large files gives way to other work.
QThreadPool* readingPool()
{
    return sharedPool("transcript-costs", 1, QThread::LowestPriority);
}

QString inFolder(const QString& folder, const char* name)
{
    return folder + u'/' + QLatin1String(name);
}

std::optional<QByteArray> readAll(const QString& file)
{
    // Claude Code's account file is the largest read here, a few megabytes.
    return ForeignFile::readRegularFile(file, 64 * 1024 * 1024);
}

// Plain ASCII ranges, not QChar::isLetter, which would also let in letters of other scripts.
bool isTokenCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// The text between `prefix` and a closing quote that ends the line.
std::optional<QString> quoted(const QString& line, QLatin1StringView prefix)
{
    // The prefixes passed in end with a quote themselves, so the bare line `url = "` would match
    // both the start and the end with the same character. Requiring one character more rules that
    // out, while `url = ""` gives an empty text.
    if (line.size() <= prefix.size() || !line.startsWith(prefix) || !line.endsWith(u'"'))
        return std::nullopt;
    return line.mid(prefix.size(), line.size() - prefix.size() - 1);
}

} // namespace

// The Claude folder loses its trailing slashes here, since the rest of the class appends "/" and a
// name to it.
TranscriptCostReporter::TranscriptCostReporter(
    QString claudeDir, QString accountFile, AccountTransport& transport, QObject* parent)
    : QObject(parent)
    , m_claudeDir(StatusLineInstaller::path(claudeDir))
    , m_accountFile(std::move(accountFile))
    , m_transport(transport)
{
    // Single shot, so the wait is counted from the end of a cycle, and a slow one is not followed
    // by ticks that piled up.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &TranscriptCostReporter::runCycle);
}

TranscriptCostReporter::~TranscriptCostReporter() = default;

// With CLAUDE_CONFIG_DIR set to "/data/cc/" the result is "/data/cc/.claude.json"; with it unset
// or empty, and a home of "/home/me", it is "/home/me/.claude.json".
QString TranscriptCostReporter::accountFile(const QString& home, const QProcessEnvironment& environment)
{
    const QString configured = environment.value(QStringLiteral("CLAUDE_CONFIG_DIR"));
    const QString folder = configured.isEmpty() ? home : configured;
    return StatusLineInstaller::path(folder) + QStringLiteral("/.claude.json");
}

// ---- The loop -----------------------------------------------------------------

void TranscriptCostReporter::start(std::chrono::milliseconds every)
{
    // Taken before the check below, so calling start again while running changes the interval from
    // the next wait on, without starting a second loop.
    m_every = every;
    if (m_running)
        return;
    m_running = true;
    runCycle();
}

// A cycle already under way is not interrupted: it finishes, and the check of m_running in
// runCycle's continuation keeps it from arming the timer again.
void TranscriptCostReporter::stop()
{
    m_running = false;
    m_next.stop();
}

void TranscriptCostReporter::runCycle()
{
    if (!m_running)
        return;
    // The continuation must test the outcome before it touches a member, as a null outcome means
    // `this` no longer exists. A skipped or revoked cycle arms the timer too, so a reporter that
    // is set up again later is picked up without a restart.
    cycle(QDateTime::currentDateTimeUtc()).then([this](const Outcome* outcome) {
        // Abandoned: the reporter is gone.
        if (outcome && m_running)
            m_next.start(m_every);
    });
}

// ---- One cycle --------------------------------------------------------------------

Task<TranscriptCostReporter::Outcome> TranscriptCostReporter::cycle(QDateTime now)
{
    // During the read m_ledger is moved from; a second cycle let in here would work on that
    // emptied ledger and then overwrite the real one. Each return below this guard has to clear
    // m_cycling, or no later cycle would run.
    if (m_cycling)
        co_return Outcome::skipped();
    m_cycling = true;
    const QString folder = m_claudeDir + u'/' + QLatin1String(folderName);
    // Every wait is on a task held in a named local: the compiler this builds
    // with mishandles temporaries inside a co_await expression.
    const Task<Prepared> reading = read(now);
    Prepared prepared = co_await reading;
    // Put back before `skip` is looked at: a skipped cycle also hands the ledger back, and
    // dropping it would lose the totals and the amounts already posted.
    m_ledger = std::move(prepared.ledger);
    if (prepared.skip) {
        m_cycling = false;
        co_return Outcome::skipped();
    }

    int sent = 0;
    for (const auto& [session, cost] : std::as_const(prepared.changed)) {
        // The session goes out as a hash, and the cost is the session's whole total so far, not
        // the increase since the last post.
        const JSONValue body = JSONValue::Object {
            {QStringLiteral("session"), QString::fromLatin1(hash(session))}, {QStringLiteral("cost"), cost}};
        const std::optional<QByteArray> json = body.encoded();
        if (!json)
            continue;
        AccountTransport::Request request;
        request.method = "POST";
        // The config is set here: prepare marks the cycle as skipped when there is none.
        request.url = m_ledger.config->url;
        request.token = m_ledger.config->token.toUtf8();
        request.json = *json;
        const Task<AccountTransport::Answer> sending = send(request);
        const AccountTransport::Answer answer = co_await sending;

        // Nothing is recorded as posted, so this session and those after it are listed again by
        // the next cycle.
        if (!answer.delivered) {
            qCInfo(lcCosts) << "No answer from the server; the remaining costs wait for the next cycle";
            break;
        }
        if (answer.status >= 200 && answer.status <= 299) {
            // Recorded only once the server has accepted it; changed() compares later totals with
            // this amount.
            m_ledger.posted.insert(session, cost);
            ++sent;
            continue;
        }
        // 401 and 429 have to be tested before the general 4xx case, which would otherwise record
        // the cost as posted and go on to the next session.
        if (answer.status == 401) {
            // The marker makes prepare skip the following cycles for as long as it exists. This
            // path returns without touching the transcript-costs marker.
            const Task<bool> marking = inBackground([folder] { return writeRevoked(folder); });
            const bool written = co_await marking;
            if (!written)
                qCCritical(lcCosts) << "The token was revoked, but the revoked marker couldn't be written";
            qCInfo(lcCosts) << "The token was revoked; transcript costs stop until the reporter is set up again";
            m_cycling = false;
            co_return Outcome::revoked();
        }
        if (answer.status == 429) {
            qCInfo(lcCosts) << "Rate limited; the remaining costs wait for the next cycle";
            break;
        }
        if (answer.status >= 400 && answer.status <= 499) {
            qCInfo(lcCosts).noquote() << QStringLiteral("A cost was refused (HTTP %1); it is dropped").arg(answer.status);
            // Recording the refused amount keeps the same total from being sent every cycle. After
            // a refusal at 0.50 the session is tried again once its total is above 0.50.
            m_ledger.posted.insert(session, cost);
            continue;
        }
        // Unlike a missing answer or a 429, this doesn't end the loop: the remaining sessions are
        // still tried.
        qCInfo(lcCosts).noquote() << QStringLiteral("The server failed (HTTP %1); the cost is sent next cycle").arg(answer.status);
    }
    // Reached also when the loop broke off early or nothing had changed, so the marker tells that
    // a cycle ran, not that costs arrived.
    const Task<bool> touching = inBackground([folder, now] {
        touchMarker(folder, now);
        return true;
    });
    co_await touching;
    m_cycling = false;
    // Calling changed() again counts what is still unsent, since accepted and refused totals are
    // in `posted` by now.
    co_return Outcome::reported(sent, int(m_ledger.changed().size()));
}

Task<TranscriptCostReporter::Prepared> TranscriptCostReporter::read(const QDateTime& now)
{
    // The ledger is moved, not copied, into the job, and the paths are captured by value, so the
    // worker thread touches no member of the reporter. The lambda is mutable so that it can move
    // the ledger on into prepare.
    return awaitFuture(runInBackground([ledger = std::move(m_ledger), claudeDir = m_claudeDir,
                                           accountFile = m_accountFile, now]() mutable {
        return prepare(std::move(ledger), claudeDir, accountFile, now);
    }, readingPool()),
        this);
}

// Turns the transport's callback into a task that cycle can wait on.
Task<AccountTransport::Answer> TranscriptCostReporter::send(const AccountTransport::Request& request)
{
    TaskCompletion<AccountTransport::Answer> answered;
    m_transport.send(request, this, [answered](const AccountTransport::Answer& answer) { answered.complete(answer); });
    // Not resumed by the abort of a request while the reporter is destroyed.
    return within(this, answered.task());
}

Task<bool> TranscriptCostReporter::inBackground(std::function<bool()> work)
{
    return awaitFuture(runInBackground(std::move(work), readingPool()), this);
}

// Runs on the worker thread and works on its arguments alone. The ledger it is given is the only
// one, so every return must carry it back in `prepared`.
TranscriptCostReporter::Prepared TranscriptCostReporter::prepare(
    Ledger ledger, const QString& claudeDir, const QString& accountFile, const QDateTime& now)
{
    Prepared prepared;
    const QString folder = claudeDir + u'/' + QLatin1String(folderName);
    const std::optional<QByteArray> curl = readAll(inFolder(folder, "curl.cfg"));
    const std::optional<Config> configured = curl ? config(*curl) : std::nullopt;
    if (!configured || QFileInfo::exists(inFolder(folder, revokedName)) || !accountMatches(ledger, folder, accountFile)) {
        prepared.ledger = std::move(ledger);
        prepared.skip = true;
        return prepared;
    }
    // A new URL or token: every session is posted again.
    if (ledger.config != configured) {
        // The totals stay; with nothing recorded as posted, changed() lists all sessions for the
        // new destination.
        ledger.posted.clear();
        ledger.config = configured;
    }
    const QByteArray since = anchor(ledger, folder, now);
    if (ledger.since != since) {
        // Totals counted from another anchor can't be carried on, so the transcripts are read
        // again from their beginning. `posted` is kept on purpose of the rule in changed(): a
        // smaller new total is held back until it passes the amount last sent.
        ledger.files.clear();
        ledger.entries.clear();
        ledger.costs.clear();
        ledger.since = since;
    }
    readTranscripts(ledger, claudeDir, now);
    prepared.changed = ledger.changed();
    prepared.ledger = std::move(ledger);
    return prepared;
}

// Understands only the two line forms matched below and ignores others. If a form occurs twice the
// last one counts, and a later invalid URL discards an earlier valid one.
std::optional<TranscriptCostReporter::Config> TranscriptCostReporter::config(const QByteArray& curlConfig)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\x0b\\x0c\\x{85}\\x{2028}\\x{2029}]"));
    std::optional<QUrl> url;
    std::optional<QString> token;
    for (QString line : QString::fromUtf8(curlConfig).split(lineBreaks, Qt::SkipEmptyParts)) {
        while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t'))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
            line.chop(1);
        if (const std::optional<QString> value = quoted(line, QLatin1StringView("url = \""))) {
            const QUrl parsed(*value, QUrl::StrictMode);
            url = parsed.isValid() ? std::optional(parsed) : std::nullopt;
        } else if (const std::optional<QString> header = quoted(line, QLatin1StringView("header = \""))) {
            static const QLatin1StringView bearer("Authorization: Bearer ");
            if (header->startsWith(bearer))
                token = header->mid(bearer.size());
        }
    }
    // All or nothing: a missing, empty or malformed part gives no config, which makes prepare skip
    // the cycle.
    if (!url || !isReportURL(*url) || !token || token->isEmpty()
        || !std::all_of(token->cbegin(), token->cend(), isTokenCharacter))
        return std::nullopt;
    return Config {*url, *token};
}

bool TranscriptCostReporter::isReportURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    // The path must match exactly in its encoded form; a trailing slash, for instance, is refused.
    if (url.path(QUrl::FullyEncoded) != QLatin1StringView(reportPath))
        return false;
    if (url.scheme() == u"https")
        return true;
    // Plain http only to this computer, by the rule every client of the
    // server follows (and the installer with it).
    if (url.scheme() != u"http")
        return false;
    const std::optional<ServerHost> host = ServerHost::parse(url.authority(QUrl::FullyEncoded));
    return host && host->isLoopback();
}

// Costs are reported only while the account noted in the reporter's folder is the one Claude Code
// is signed in to. A missing or blank file on either side counts as no match.
bool TranscriptCostReporter::accountMatches(Ledger& ledger, const QString& folder, const QString& accountFile)
{
    const std::optional<QByteArray> bytes = readAll(inFolder(folder, "account"));
    const QString account = bytes ? QString::fromUtf8(*bytes).trimmed() : QString();
    if (account.isEmpty())
        return false;
    const QFileInfo info(accountFile);
    // The time is taken before the content is read. If the file changes in between, the older time
    // is what gets remembered, and the next cycle reads it again.
    const QDateTime modified = info.exists() ? info.lastModified().toUTC() : QDateTime();
    if (!modified.isValid())
        return false;
    // The account file is parsed again only when it changed.
    if (!ledger.accountRead || ledger.accountRead->modified != modified)
        ledger.accountRead = AccountRead {modified, accountUUID(accountFile)};
    return ledger.accountRead->uuid == account;
}

std::optional<QString> TranscriptCostReporter::accountUUID(const QString& accountFile)
{
    const std::optional<QByteArray> bytes = readAll(accountFile);
    const std::optional<JSONValue> json = bytes ? JSONValue::parse(*bytes) : std::nullopt;
    const std::optional<JSONValue> account = json ? (*json)[u"oauthAccount"] : std::nullopt;
    return account ? account->stringMember(u"accountUuid") : std::nullopt;
}

QByteArray TranscriptCostReporter::anchor(Ledger& ledger, const QString& folder, const QDateTime& now)
{
    const QString file = inFolder(folder, anchorName);
    if (const std::optional<QByteArray> bytes = readAll(file)) {
        // Parsed and stamped anew, so that the comparison with ledger.since is made on one
        // spelling. Text that is no date falls through to a new anchor.
        if (const std::optional<QDateTime> at = UsageTracker::parseDate(bytes->trimmed()))
            return UsageTracker::stamp(*at);
    }
    // The first anchor that could not be kept on disk holds for the life of
    // the process: counting from each cycle's own time would start the
    // totals over, lower than what was posted.
    const QByteArray stamp = ledger.heldAnchor.value_or(UsageTracker::stamp(now));
    // Clears away a file whose content could not be used, as createNew below is meant to make a
    // new one.
    QFile::remove(file);
    QString error;
    if (AtomicFile::createNew(file, stamp + '\n', 0600, &error) == AtomicFile::CreateOutcome::created) {
        qCInfo(lcCosts).noquote() << QStringLiteral("Transcript costs count from %1").arg(QString::fromLatin1(stamp));
        ledger.heldAnchor.reset();
    } else {
        qCCritical(lcCosts) << "Couldn't write the transcript-since anchor; costs count from" << stamp;
        ledger.heldAnchor = stamp;
    }
    return stamp;
}

void TranscriptCostReporter::readTranscripts(Ledger& ledger, const QString& claudeDir, const QDateTime& now)
{
    const QList<UsageTracker::Found> found
        = UsageTracker::files(claudeDir + QStringLiteral("/projects"), now.addSecs(-windowSec));
    // Built afresh, so a transcript that is no longer found drops out along with its read
    // position.
    QHash<QString, FileState> files;
    QSet<QString> live;
    for (const UsageTracker::Found& transcript : found) {
        FileState state = ledger.files.value(transcript.path);
        bool readable = true;
        bool more = true;
        while (more) {
            const std::optional<UsageTracker::Appended> appended
                = UsageTracker::appendedLines(transcript.path, state.position);
            if (!appended) {
                readable = false;
                break;
            }
            // Compared with the old offset, hence before the position moves on. Without the second
            // condition a read that gets no further would repeat forever.
            more = appended->more && appended->end > state.position.offset;
            state.position = UsageTracker::after(*appended);
            for (const UsageTracker::ClaudeLine& line : UsageTracker::claudeEntries(appended->data, *ledger.since)) {
                if (line.session.isEmpty())
                    continue;
                state.sessions.insert(line.session);
                // A line without ids is told apart by where it stands.
                const QByteArray key = line.key.isEmpty()
                    ? transcript.path.toUtf8() + ':' + QByteArray::number(appended->start + quint64(line.offset))
                    : line.key;
                ledger.add(key, line.session, line.usage.cost);
            }
        }
        // Goes back to the position from before this cycle, so the same lines are read again next
        // time. Entries already added do no harm, because add() replaces by key instead of
        // counting twice.
        if (!readable)
            state = ledger.files.value(transcript.path);
        files.insert(transcript.path, state);
        live.unite(state.sessions);
    }
    ledger.files = std::move(files);

    // Sessions whose transcripts all went are forgotten with their costs.
    const bool stale = std::any_of(ledger.costs.keyBegin(), ledger.costs.keyEnd(),
        [&](const QString& session) { return !live.contains(session); });
    if (!stale)
        return;
    ledger.costs.removeIf([&](const auto& item) { return !live.contains(item.key()); });
    // Forgotten here as well, so a session that turns up again is posted as a new one.
    ledger.posted.removeIf([&](const auto& item) { return !live.contains(item.key()); });
    ledger.entries.removeIf([&](const auto& item) { return !live.contains(item.value().session); });
}

void TranscriptCostReporter::Ledger::add(const QByteArray& key, const QString& session, double cost)
{
    // An entry belongs to the session it was first seen in; the same key under another session is
    // ignored, so its cost isn't counted in both.
    const auto known = entries.constFind(key);
    if (known != entries.constEnd() && known->session != session)
        return;
    const double earlier = known != entries.constEnd() ? known->cost : 0;
    // Only the difference is added when a key comes again: 0.02 followed by 0.05 for the same key
    // adds 0.03 and leaves 0.05, not 0.07.
    costs[session] += cost - earlier;
    entries.insert(key, Entry {session, cost});
}

QList<QPair<QString, double>> TranscriptCostReporter::Ledger::changed() const
{
    QList<QPair<QString, double>> list;
    for (auto it = costs.cbegin(); it != costs.cend(); ++it) {
        // Compared after rounding, so tiny differences cause no request: with 0.5 posted,
        // 0.5000004 rounds to 0.5 and is left out, while 0.500001 is listed. A session not posted
        // yet is listed even at 0.
        const double total = rounded(it.value());
        const auto last = posted.constFind(it.key());
        // Never lower than what went out before for the session.
        if (last != posted.constEnd() && total <= *last)
            continue;
        list.append({it.key(), total});
    }
    // Hash order isn't stable; sorting by session gives the requests a steady order.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return list;
}

double TranscriptCostReporter::rounded(double cost)
{
    // Six decimals: 0.1234567 becomes 123456.7, rounds to 123457 and gives 0.123457. The test
    // below turns negative values and NaN into 0.
    const double value = std::round(cost * 1000000.0) / 1000000.0;
    return value > 0 ? value : 0;
}

QByteArray TranscriptCostReporter::hash(const QString& session)
{
    return Crypto::sha256(session.toUtf8()).toHex();
}

void TranscriptCostReporter::touchMarker(const QString& folder, const QDateTime& now)
{
    const QString file = inFolder(folder, markerName);
    const QByteArray path = QFile::encodeName(file);
    const struct timespec times[2] = {{now.toSecsSinceEpoch(), 0}, {now.toSecsSinceEpoch(), 0}};
    if (QFileInfo::exists(file)) {
        // With AT_SYMLINK_NOFOLLOW a link standing in the marker's place is stamped itself, not
        // the file it points to.
        if (::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            qCCritical(lcCosts).noquote() << "Couldn't touch the transcript-costs marker:" << qt_error_string(errno);
        return;
    }
    QString error;
    // Creating the file would leave it with the time of creation, so the cycle's own time is set
    // afterwards, and only if the creation succeeded.
    if (AtomicFile::createNew(file, {}, 0600, &error) != AtomicFile::CreateOutcome::created
        || ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        qCCritical(lcCosts) << "Couldn't create the transcript-costs marker";
}

bool TranscriptCostReporter::writeRevoked(const QString& folder)
{
    const AtomicFile::CreateOutcome outcome = AtomicFile::createNew(inFolder(folder, revokedName), {}, 0600);
    // Any outcome but `failed` counts as success, since what matters is that the marker is there.
    return outcome != AtomicFile::CreateOutcome::failed;
}

} // namespace pomarel
