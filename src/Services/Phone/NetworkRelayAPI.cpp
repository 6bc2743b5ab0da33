/*
 * Turns calls about pairs into HTTP requests or a WebSocket to the relay, and turns what comes
 * back into a value or a RelayError. The host, pair id and token are checked first, and an
 * unusable one ends as "unreachable" without any traffic. The HTTP calls share one request
 * routine, which settles its future once, whether the reply finishes, grows too large or runs out
 * of time; small continuations then shape its answer for each call. The socket takes the same path
 * and host checks but is handed to its own connection object.
 */
#include "Services/Phone/NetworkRelayAPI.h"

#include "Platform/Crypto.h"
#include "Services/Phone/WebSocketConnection.h"
#include "Services/Settings/ServerHostSetting.h"
#include "Shared/JSONValue.h"
#include "Shared/ServerHost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>
#include <algorithm>

namespace pomarel {

namespace {

// No answer of the relay is anywhere near this; a larger one is not read.
constexpr qint64 maxAnswerSize = 1024 * 1024;

// A future that already holds its result, so a call refused before sending looks to its caller
// like one that was sent. The promise is finished before it goes out of scope, since QPromise
// cancels a future left unfinished.
template <typename T> QFuture<T> ready(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// "/v1/pairs/PAIRID" and what follows, or nothing for an id that could
// change the path.
std::optional<QString> pairPath(const QString& pairID, QStringView rest = {})
{
    // The id's form is checked before it is encoded as one path segment; failing either step
    // yields no path. `rest` is appended as it is, so callers pass only fixed text such as
    // "/push".
    if (!CreatedPair::isPairId(pairID))
        return std::nullopt;
    const std::optional<QString> segment = ServerHost::pathSegment(pairID);
    if (!segment)
        return std::nullopt;
    return QStringLiteral("/v1/pairs/") + *segment + rest.toString();
}

std::optional<QUrl> pairUrl(const QString& host, const QString& pairID, QStringView rest, bool webSocket = false)
{
    const std::optional<QString> path = pairPath(pairID, rest);
    return path ? NetworkRelayAPI::url(host, *path, webSocket) : std::nullopt;
}

// A token that can stand in an Authorization header as it is: visible
// ASCII, no space, nothing that would end the header.
bool isBearerToken(const QString& token)
{
    // The empty case needs its own test, because all_of is true for an empty range.
    if (token.isEmpty() || token.size() > 4096)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

} // namespace

// For calls whose answer body does not matter: any 2xx counts as success and gives nothing.
std::optional<RelayError> NetworkRelayAPI::failureOf(const std::variant<Answer, RelayError>& answer)
{
    if (const auto* error = std::get_if<RelayError>(&answer))
        return *error;
    return std::nullopt;
}

NetworkRelayAPI::NetworkRelayAPI(QObject* parent)
    : NetworkRelayAPI(Environment {}, parent)
{
}

NetworkRelayAPI::NetworkRelayAPI(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_network(new QNetworkAccessManager(this))
{
}

NetworkRelayAPI::~NetworkRelayAPI() = default;

QString NetworkRelayAPI::defaultHost() { return ServerHostSetting::defaultHost(); }

std::optional<QUrl> NetworkRelayAPI::url(const QString& host, const QString& encodedPath, bool webSocket)
{
    const std::optional<ServerHost> server = ServerHost::parse(host);
    if (!server)
        return std::nullopt;
    QUrl url = webSocket ? server->webSocketBase() : server->httpBase();
    // The path arrives already percent-encoded. Strict mode keeps it so and leaves the URL invalid
    // on malformed encoding, where tolerant mode would quietly repair it.
    url.setPath(encodedPath, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QFuture<std::variant<NetworkRelayAPI::Answer, RelayError>> NetworkRelayAPI::request(
    const std::optional<QUrl>& url, const QByteArray& method, const std::optional<QByteArray>& body,
    const std::optional<QByteArray>& contentType, const std::optional<QString>& token)
{
    using Result = std::variant<Answer, RelayError>;
    if (!url || (token && !isBearerToken(*token)))
        return ready<Result>(RelayError::unreachable());

    QNetworkRequest request(*url);
    // This limit starts afresh whenever bytes move: with 20 s, a relay sending a byte every 15 s
    // never trips it. The single-shot timer below bounds the whole request.
    request.setTransferTimeout(int(m_environment.transferTimeout.count()));
    // A relay has no reason to send its clients elsewhere, and following it
    // would carry the token along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (contentType)
        request.setRawHeader("Content-Type", *contentType);
    // toLatin1() loses nothing here, as the token was found to be plain ASCII above.
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toLatin1());

    // Before Qt's TLS backend can set OpenSSL up with its clean-up at exit.
    Crypto::setUpOpenSsl();
    QNetworkReply* reply = body ? m_network->sendCustomRequest(request, method, *body)
                                : m_network->sendCustomRequest(request, method);
    // The handlers below each hold a copy of `complete`, and QPromise can't be copied, so the
    // promise, the collected body and the done flag are shared between them.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    auto answer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    // Settles the request on its first call; later calls do nothing. `failed` means the request
    // was given up here, so the outcome is unreachable whatever arrived.
    auto complete = [reply, promise, answer, done](bool failed) {
        if (*done)
            return;
        *done = true;
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        // A failure below HTTP (the connection dropped or timed out) spoils
        // whatever status and body came before it.
        const QNetworkReply::NetworkError error = reply->error();
        // Qt also reports HTTP statuses such as 404 as errors, numbered from ContentAccessDenied
        // upwards. Those are answers of the relay and pass; lower codes, or no status at all, mean
        // the transport failed.
        const bool transportFailed = error != QNetworkReply::NoError
            && (!statusAttribute.isValid() || error < QNetworkReply::ContentAccessDenied);
        if (!failed)
            *answer += reply->readAll();
        // abort() closes the reply and may emit finished at once, which re-enters this lambda. So
        // the error and the last bytes are read before it, and the flag is already set.
        reply->abort();
        reply->deleteLater();
        Result result = RelayError::unreachable();
        if (failed || transportFailed || status >= 500) {
            // unreachable
        } else if (status >= 200 && status <= 299) {
            result = Answer {*answer};
        } else {
            // A 404 with {"error":"gone"} becomes refused(404, "gone"); without a readable code it
            // becomes "http_404". Redirects, not being followed, end here too.
            const std::optional<JSONValue> json = JSONValue::parse(*answer);
            std::optional<QString> code = json ? json->stringMember(u"error") : std::nullopt;
            result = RelayError::refused(status, code.value_or(QStringLiteral("http_%1").arg(status)));
        }
        promise->addResult(std::move(result));
        promise->finish();
    };
    // The body is gathered as it arrives, so an oversized answer is cut off midway instead of
    // being held whole.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, answer, complete] {
        *answer += reply->readAll();
        if (answer->size() > maxAnswerSize)
            complete(true);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [complete] { complete(false); });
    // The transfer time-out only counts a silence; a relay that sends a byte
    // now and then is stopped here, whatever it sent so far.
    QTimer::singleShot(m_environment.transferTimeout, reply, [complete] { complete(true); });
    return promise->future();
}

QFuture<std::variant<CreatedPair, RelayError>> NetworkRelayAPI::createPair(const QString& host, const QString& token)
{
    using Result = std::variant<CreatedPair, RelayError>;
    return request(url(host, QStringLiteral("/v1/pairs")), "POST", QByteArray("{}"), QByteArray("application/json"),
                   token)
        .then([](const std::variant<Answer, RelayError>& answer) -> Result {
            if (const auto* error = std::get_if<RelayError>(&answer))
                return *error;
            // A 2xx answer that doesn't decode to a pair is of no use and is reported as
            // unreachable.
            std::optional<CreatedPair> pair = CreatedPair::decode(std::get<Answer>(answer).body);
            if (!pair)
                return RelayError::unreachable();
            return std::move(*pair);
        });
}

QFuture<std::optional<RelayError>> NetworkRelayAPI::deletePair(const QString& host, const QString& pairID,
                                                               const QString& token)
{
    if (!CreatedPair::isToken(token))
        return ready<std::optional<RelayError>>(RelayError::unreachable());
    return request(pairUrl(host, pairID, {}), "DELETE", std::nullopt, std::nullopt, token)
        .then(&NetworkRelayAPI::failureOf);
}

QFuture<std::optional<RelayError>> NetworkRelayAPI::push(const QString& host, const QString& pairID,
                                                         const QString& token, const QByteArray& frame)
{
    if (!CreatedPair::isToken(token))
        return ready<std::optional<RelayError>>(RelayError::unreachable());
    return request(pairUrl(host, pairID, u"/push"), "POST", frame, QByteArray("application/octet-stream"), token)
        .then(&NetworkRelayAPI::failureOf);
}

std::unique_ptr<RelayConnection> NetworkRelayAPI::connect(const QString& host, const QString& pairID,
                                                          const QString& token, OnEvent onEvent)
{
    std::optional<QUrl> socketUrl = pairUrl(host, pairID, u"/ws", true);
    if (socketUrl)
        socketUrl->setQuery(QStringLiteral("role=mac"));
    // Without a URL the connection object is still made, so the caller gets one in either case and
    // learns of the failure through its events.
    if (!CreatedPair::isToken(token))
        socketUrl.reset();
    // Before Qt's TLS backend can set OpenSSL up with its clean-up at exit.
    Crypto::setUpOpenSsl();
    return std::make_unique<WebSocketConnection>(
        socketUrl, token, std::move(onEvent), m_environment.keepAlive, m_environment.opening);
}

} // namespace pomarel
