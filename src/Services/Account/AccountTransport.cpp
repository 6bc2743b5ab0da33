#include "Services/Account/AccountTransport.h"

#include "Platform/Crypto.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

namespace pomarel {

AccountTransport::AccountTransport(QObject* parent)
    : QObject(parent)
{ }

QNetworkAccessManager* AccountTransport::network()
{
    // Made with the first request: the account is built before the tray
    // icon shows, and the network layer's set-up would hold the icon up.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->setCookieJar(nullptr);
    }
    return m_network;
}

std::optional<qint64> AccountTransport::retryAfter(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional<qint64>(seconds);
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.secsTo(at));
}

void AccountTransport::send(const Request& request, QObject* context, std::function<void(const Answer&)> done)
{
    if (!request.url.isValid() || request.url.host().isEmpty()) {
        QMetaObject::invokeMethod(context, [done = std::move(done)] { done(Answer {}); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(int(m_timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setRawHeader("Accept", "application/json");
    if (request.token)
        networkRequest.setRawHeader("Authorization", "Bearer " + *request.token);
    if (request.json)
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    // Before Qt's TLS backend can set OpenSSL up with its clean-up at exit.
    Crypto::setUpOpenSsl();
    QNetworkReply* reply = request.json
        ? network()->sendCustomRequest(networkRequest, request.method, *request.json)
        : network()->sendCustomRequest(networkRequest, request.method);

    // An answer that outgrows the limit is cut off and counts as none.
    auto oversized = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized](qint64 received, qint64) {
        if (received > maxBodyBytes && !*oversized) {
            *oversized = true;
            reply->abort();
        }
    });
    // A context that goes drops its request, and hears nothing of it: the
    // abort ends the reply at once, while the context is half destroyed.
    const auto answering = std::make_shared<QMetaObject::Connection>();
    connect(context, &QObject::destroyed, reply, [reply, answering] {
        disconnect(*answering);
        reply->abort();
        reply->deleteLater();
    });
    *answering = connect(reply, &QNetworkReply::finished, context, [reply, oversized, done = std::move(done)] {
        reply->deleteLater();
        Answer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        // An HTTP error status is still an answer; a broken transfer is not.
        const bool transferFailed = error != QNetworkReply::NoError
            && (!status.isValid() || error < QNetworkReply::ContentAccessDenied
                || error == QNetworkReply::OperationCanceledError);
        if (*oversized || transferFailed || !status.isValid()) {
            done(answer);
            return;
        }
        answer.delivered = true;
        answer.status = status.toInt();
        answer.body = reply->readAll();
        if (answer.body.size() > maxBodyBytes) {
            done(Answer {});
            return;
        }
        if (reply->hasRawHeader("Retry-After"))
            answer.retryAfterSec = retryAfter(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
        done(answer);
    });
}

} // namespace pomarel
