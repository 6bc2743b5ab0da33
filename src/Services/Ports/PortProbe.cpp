/*
 * Asks a local port for its HTTP status and page title, and shares the answer among callers. A
 * probe looks first in the cache, then among the running fetches, and only then starts a request.
 * The fetch collects the body until the reply finishes, the size limit is reached or the timer
 * fires; all three end in one closure that acts once, builds the result, caches it and then
 * resolves the future. The cache and the table of running fetches have no lock, so calls must stay
 * on the object's own thread.
 */
#include "Services/Ports/PortProbe.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace pomarel {

namespace {

constexpr qsizetype maxTitleCharacters = 80;

// The first `count` user-perceived characters of `text`.
QString leftCharacters(const QString& text, qsizetype count)
{
    // Cutting at grapheme boundaries keeps an accent or a joined emoji whole, where a cut by code
    // units could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

ProbeResult failure(const char* reason)
{
    return ProbeResult {std::nullopt, std::nullopt, QCoreApplication::translate("PortProbe", reason)};
}

} // namespace

PortProbe::PortProbe(QObject* parent)
    : PortProbe(Environment(), parent)
{ }

PortProbe::PortProbe(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_network(new QNetworkAccessManager(this))
{
    // Local ports are asked directly, never through a configured proxy.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setCookieJar(nullptr);
}

PortProbe::~PortProbe() = default;

PortProbe& PortProbe::shared()
{
    // The application object must exist at the first call, because it becomes the parent and
    // deletes the instance when it is destroyed.
    static PortProbe* instance = new PortProbe(QCoreApplication::instance());
    return *instance;
}

QFuture<ProbeResult> PortProbe::probe(qint64 port)
{
    const QDateTime now = m_environment.now();
    if (const auto it = m_cache.constFind(port); it != m_cache.cend()) {
        const qint64 ageMs = it->at.msecsTo(now);
        // The clock can be set back, so a negative age counts as stale. With the default lifetime,
        // an age of 29,999 ms is served and 30,000 ms is fetched again.
        if (ageMs >= 0 && ageMs < qint64(std::chrono::milliseconds(m_environment.cacheLifetime).count()))
            return QtFuture::makeReadyFuture(it->result);
    }
    if (const auto it = m_inFlight.constFind(port); it != m_inFlight.cend())
        return *it;
    QFuture<ProbeResult> future = fetch(port);
    // An invalid port finishes inside the fetch, after its removal from this table has already
    // run. Inserting that finished future would leave it here for good, to be returned once the
    // cache entry had expired.
    if (!future.isFinished())
        m_inFlight.insert(port, future);
    return future;
}

QFuture<ProbeResult> PortProbe::fetch(qint64 port)
{
    auto promise = std::make_shared<QPromise<ProbeResult>>();
    promise->start();
    QFuture<ProbeResult> future = promise->future();

    // Bookkeeping first, so that a caller woken by the result already finds
    // it in the cache.
    auto finish = [this, port, promise](const ProbeResult& result) {
        m_inFlight.remove(port);
        // Failures are cached as well, and the age counts from the end of the fetch, not its
        // start.
        m_cache.insert(port, CacheEntry {m_environment.now(), result});
        promise->addResult(result);
        promise->finish();
    };

    const QUrl url(QStringLiteral("http://localhost:%1/").arg(port));
    // Ports such as -1 or 65536 fail here without any network request.
    if (port < 0 || port > 65535 || !url.isValid()) {
        finish(failure("URL"));
        return future;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply* reply = m_network->get(request);
    // Limits what Qt buffers for this reply, so a fast sender cannot pile up data beyond the body
    // limit.
    reply->setReadBufferSize(m_environment.maxBodyBytes);
    auto body = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    // As a child of the reply, the timer is deleted along with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);

    // Ends the request once: with what was read (an HTTP answer) or with the
    // reason it failed.
    auto complete = [reply, body, done, timer, finish](std::optional<const char*> reason) {
        if (*done)
            return;
        *done = true;
        timer->stop();
        ProbeResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A time-out is reported as a failure even when a status had already arrived.
        if (reason) {
            result = failure(*reason);
        } else if (status.isValid()) {
            result.status = status.toLongLong();
            result.title = title(QString::fromUtf8(*body));
        } else {
            // A refused connection ends here too, as it has no status; a 404 has one and counts as
            // an answer.
            result = failure("not HTTP");
        }
        // Whatever remains of the transfer is dropped.
        reply->abort();
        reply->deleteLater();
        finish(result);
    };

    QObject::connect(timer, &QTimer::timeout, reply, [complete] { complete("timeout"); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, complete, this] {
        // With 65,000 bytes held and a limit of 65,536, at most 536 more are read.
        const qint64 room = m_environment.maxBodyBytes - body->size();
        if (room > 0)
            body->append(reply->read(room));
        if (body->size() >= m_environment.maxBodyBytes)
            complete(std::nullopt);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, complete, this] {
        // Picks up bytes still buffered when the reply ends.
        const qint64 room = m_environment.maxBodyBytes - body->size();
        if (room > 0)
            body->append(reply->read(room));
        complete(std::nullopt);
    });
    timer->start(m_environment.timeout);
    return future;
}

std::optional<QString> PortProbe::title(QStringView html)
{
    // The first "<title" opens the element; its tag ends at the next ">"; the
    // content runs to the first "</title>" after it. When that first element
    // has no end, no later one can have one either, so one forward pass finds
    // what the pattern <title[^>]*>(.*?)</title> would.
    const qsizetype open = html.indexOf(u"<title", 0, Qt::CaseInsensitive);
    if (open < 0)
        return std::nullopt;
    const qsizetype tagEnd = html.indexOf(u'>', open + 6);
    if (tagEnd < 0)
        return std::nullopt;
    const qsizetype close = html.indexOf(u"</title>", tagEnd + 1, Qt::CaseInsensitive);
    if (close < 0)
        return std::nullopt;

    // For "<title>Hi</title>" the tag ends at 6 and the close starts at 9, so 2 characters are
    // taken from 7.
    QString text = html.mid(tagEnd + 1, close - tagEnd - 1).toString().simplified();
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // A blank title is reported as no title.
    if (text.isEmpty())
        return std::nullopt;
    return leftCharacters(text, maxTitleCharacters);
}

} // namespace pomarel
