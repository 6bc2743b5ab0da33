/*
 * Turns the quota operations into requests on the account transport and their answers into typed
 * values or an AccountError. The calls go through send(), which builds the request; where a body
 * is expected, finish() checks delivery, then the status, then decodes. Decoding is strict: a
 * Reader walks one JSON object and a single bad member voids the whole answer, so a caller gets a
 * complete record or an error. Between calls the client holds just the transport pointer, so the
 * transport must outlive it.
 */
#include "Services/SharedPlan/QuotaClient.h"

#include "Shared/JSONValue.h"

#include <QTimeZone>
#include <cmath>

namespace pomarel {

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Tries a whole number first and a fractional one next, so 40 and 40.5 both read as a double.
std::optional<double> number(const JSONValue& value)
{
    if (const std::optional<qint64> whole = value.intValue())
        return double(*whole);
    return value.doubleValue();
}

std::optional<QDateTime> date(const JSONValue& value)
{
    const std::optional<double> ms = number(value);
    // The range check has to come before the cast: converting NaN or a double too large for qint64
    // is undefined behaviour. 8.64e15 ms is 100 million days on either side of 1970. A fraction is
    // rounded down, so 1500.7 becomes 1500 and -0.5 becomes -1.
    if (!ms || !std::isfinite(*ms) || std::fabs(*ms) > 8.64e15)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*ms)), Qt::UTC);
}

// Reads the members of one object: required ones fail the whole record,
// optional ones read missing or null as absent but fail on another type.
class Reader {
public:
    explicit Reader(const JSONValue& object)
        : m_object(object)
        , m_ok(object.isObject())
    { }

    bool ok() const { return m_ok; }

    QString text(QStringView key) { return required<QString>(key, [](const JSONValue& v) { return v.stringValue(); }); }
    bool flag(QStringView key) { return required<bool>(key, [](const JSONValue& v) { return v.boolValue(); }); }
    QDateTime when(QStringView key) { return required<QDateTime>(key, date); }
    std::optional<double> optionalNumber(QStringView key) { return optional<double>(key, number); }
    std::optional<QDateTime> optionalWhen(QStringView key) { return optional<QDateTime>(key, date); }

private:
    // A failed read still returns a default T, so a decoder can read its members in a row and ask
    // ok() once at the end. After the first failure m_ok stays false and later look-ups are
    // skipped.
    template <typename T, typename Read> T required(QStringView key, Read read)
    {
        const std::optional<JSONValue> value = m_ok ? m_object[key] : std::nullopt;
        std::optional<T> result = value ? read(*value) : std::nullopt;
        if (!result) {
            m_ok = false;
            return T {};
        }
        return std::move(*result);
    }

    template <typename T, typename Read> std::optional<T> optional(QStringView key, Read read)
    {
        const std::optional<JSONValue> value = m_ok ? m_object[key] : std::nullopt;
        if (!value || value->isNull())
            return std::nullopt;
        std::optional<T> result = read(*value);
        // A value that is present but unreadable, such as a text where a number belongs, must not
        // pass for an absent one.
        if (!result)
            m_ok = false;
        return result;
    }

    // Held by reference: the JSON value must outlive the reader.
    const JSONValue& m_object;
    bool m_ok;
};

std::optional<QuotaWindow> decodeWindow(const JSONValue& json)
{
    Reader read(json);
    QuotaWindow window;
    window.resetsAt = read.when(u"resetsAt");
    window.pct = read.optionalNumber(u"pct");
    window.readAt = read.optionalWhen(u"readAt");
    window.preliminary = read.flag(u"preliminary");
    window.unaccounted = read.optionalNumber(u"unaccounted");
    return read.ok() ? std::optional(window) : std::nullopt;
}

std::optional<QuotaPerson> decodePerson(const JSONValue& json)
{
    Reader read(json);
    QuotaPerson person;
    person.id = read.text(u"id");
    person.name = read.text(u"name");
    person.isSelf = read.flag(u"self");
    person.revoked = read.flag(u"revoked");
    person.createdAt = read.when(u"createdAt");
    person.lastReportAt = read.optionalWhen(u"lastReportAt");
    person.cost = read.optionalNumber(u"cost");
    person.pct = read.optionalNumber(u"pct");
    return read.ok() ? std::optional(person) : std::nullopt;
}

// Runs `done` once on whichever path is taken. A success status with a body that cannot be decoded
// is reported as unreachable, just like an answer that was not delivered; a status outside 200 to
// 299 passes its status and body on to the error.
template <typename T>
void finish(const AccountTransport::Answer& answer, std::optional<T> (*decode)(const QByteArray&),
    const std::function<void(QuotaClient::Outcome<T>)>& done)
{
    if (!answer.delivered)
        return done(AccountError::unreachable());
    if (!isSuccess(answer.status))
        return done(AccountError::fromAnswer(answer.status, answer.body));
    std::optional<T> decoded = decode(answer.body);
    if (!decoded)
        return done(AccountError::unreachable());
    done(std::move(*decoded));
}

} // namespace

std::optional<QuotaOverview> QuotaClient::decodeOverview(const QByteArray& body)
{
    const std::optional<JSONValue> json = JSONValue::parse(body);
    if (!json || !json->isObject())
        return std::nullopt;
    QuotaOverview overview;
    // A missing or null window is a valid answer and leaves overview.window empty, while a window
    // that is there but malformed rejects the whole overview.
    if (const std::optional<JSONValue> window = (*json)[u"window"]; window && !window->isNull()) {
        overview.window = decodeWindow(*window);
        if (!overview.window)
            return std::nullopt;
    }
    const std::optional<JSONValue> people = (*json)[u"people"];
    const JSONValue::Array* list = people ? people->arrayValue() : nullptr;
    if (!list)
        return std::nullopt;
    // An empty array gives an overview without people; one malformed entry rejects the whole list
    // rather than dropping that person silently.
    for (const JSONValue& entry : *list) {
        std::optional<QuotaPerson> person = decodePerson(entry);
        if (!person)
            return std::nullopt;
        overview.people.append(std::move(*person));
    }
    return overview;
}

std::optional<QuotaClient::CreatedPerson> QuotaClient::decodeCreatedPerson(const QByteArray& body)
{
    const std::optional<JSONValue> json = JSONValue::parse(body);
    if (!json)
        return std::nullopt;
    Reader read(*json);
    CreatedPerson person;
    person.id = read.text(u"id");
    person.name = read.text(u"name");
    person.token = read.text(u"token");
    return read.ok() ? std::optional(person) : std::nullopt;
}

// The id becomes part of the DELETE path in revokePerson(), so a slash or question mark in it
// would change the address. Any length but zero passes.
bool QuotaClient::isPersonId(const QString& id)
{
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

void QuotaClient::send(const std::optional<ServerHost>& host, const QByteArray& method, const QString& path,
    const QString& query, const QString& token, std::optional<QByteArray> json, QObject* context,
    std::function<void(const AccountTransport::Answer&)> done) const
{
    AccountTransport::Request request;
    request.method = method;
    // Without a host the URL stays empty and the request still goes to the transport, so that case
    // is answered through `done` too.
    if (host) {
        request.url = host->httpUrl(path);
        if (!query.isEmpty())
            request.url.setQuery(query);
    }
    request.token = token.toUtf8();
    request.json = std::move(json);
    m_transport->send(request, context, std::move(done));
}

void QuotaClient::overview(const std::optional<ServerHost>& host, const QString& token, QObject* context,
    std::function<void(Outcome<QuotaOverview>)> done) const
{
    send(host, "GET", QStringLiteral("/v1/quota"), {}, token, std::nullopt, context,
        [done = std::move(done)](const AccountTransport::Answer& answer) { finish(answer, &decodeOverview, done); });
}

void QuotaClient::createPerson(const std::optional<ServerHost>& host, const QString& token, const QString& name,
    bool isSelf, QObject* context, std::function<void(Outcome<CreatedPerson>)> done) const
{
    const JSONValue body = JSONValue::Object {{QStringLiteral("name"), name}, {QStringLiteral("self"), isSelf}};
    send(host, "POST", QStringLiteral("/v1/quota/people"), {}, token, body.encoded().value_or(QByteArray()), context,
        [done = std::move(done)](
            const AccountTransport::Answer& answer) { finish(answer, &decodeCreatedPerson, done); });
}

void QuotaClient::revokePerson(const std::optional<ServerHost>& host, const QString& token, const QString& id,
    bool purge, QObject* context, std::function<void(std::optional<AccountError>)> done) const
{
    // Checked before the id is joined to the path. The queued call keeps `done` from running
    // inside revokePerson() itself, and it is dropped if `context` is destroyed first.
    if (!isPersonId(id)) {
        // Answered like the server would, on the next turn of the loop.
        QMetaObject::invokeMethod(context, [done = std::move(done)] {
            done(AccountError {AccountError::Kind::Refused, 404, QStringLiteral("not_found"), {}});
        }, Qt::QueuedConnection);
        return;
    }
    send(host, "DELETE", QStringLiteral("/v1/quota/people/") + id, purge ? QStringLiteral("purge=1") : QString(),
        token, std::nullopt, context, [done = std::move(done)](const AccountTransport::Answer& answer) {
            if (!answer.delivered)
                return done(AccountError::unreachable());
            if (!isSuccess(answer.status))
                return done(AccountError::fromAnswer(answer.status, answer.body));
            done(std::nullopt);
        });
}

} // namespace pomarel
