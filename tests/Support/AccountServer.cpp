/*
 * A small HTTP server for tests that plays the account service on a local port. Bytes gather per
 * connection until a request is complete; the request is then recorded and answered. The answer
 * comes from a handler if one is set for the route, then from scripted replies, then from a
 * built-in quota service that keeps people and reports in memory, and otherwise it is a 404. A
 * paused route holds its requests until resume(). It all runs on the event loop, so a test has to
 * let events run while it waits.
 */
#include "Support/AccountServer.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace pomarel::test {

namespace {

// Routes are matched by exact text. The path includes any query string, so "/a?x=1" and "/a" are
// different routes.
QByteArray key(const QByteArray& method, const QByteArray& path)
{
    return method + ' ' + path;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

AccountServer::AccountServer(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_address(address)
{
    connect(m_server, &QTcpServer::newConnection, this, &AccountServer::accept);
    // Port 0 lets the system pick a free port, so servers in parallel test runs do not collide.
    // Read the choice with port() or host().
    m_server->listen(address, 0);
}

AccountServer::~AccountServer() = default;

bool AccountServer::isListening() const
{
    return m_server->isListening();
}

quint16 AccountServer::port() const
{
    return m_server->serverPort();
}

QString AccountServer::host() const
{
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    const QString address = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(m_address.toString())
        : m_address.toString();
    return address + u':' + QString::number(port());
}

// Replaces the earlier script of the route. Replies are used in order and the last one repeats: A,
// B gives A, B, B and so on. An empty list counts as no script.
void AccountServer::script(const QByteArray& method, const QByteArray& path, QList<Reply> replies)
{
    m_scripts.insert(key(method, path), std::move(replies));
}

void AccountServer::on(const QByteArray& method, const QByteArray& path, Handler handler)
{
    m_handlers.insert(key(method, path), std::move(handler));
}

QList<AccountServer::Request> AccountServer::requests(const QByteArray& method, const QByteArray& path) const
{
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// Counts all requests since the start, whatever their route, including those held by a pause.
// Returns false if the time runs out first.
bool AccountServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void AccountServer::close()
{
    m_server->close();
    // Stopping the listener leaves open connections alone, so they are aborted one by one; clients
    // then see the connection break off without an answer.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

void AccountServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // As a child of this object the socket is found by close() and destroyed with the server
        // at the latest.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void AccountServer::readFrom(QTcpSocket* socket)
{
    // A request may arrive in several pieces. What has come so far is kept as a property of the
    // socket, so connections do not mix and need no table of their own.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming below
    // removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are stored in lower case because HTTP header names ignore case; lookups here have
        // to use lower case too. Lines without a name before the colon are skipped.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable length gives 0, so the request counts as having no body.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // The 4 is the length of the blank line that ends the head. Until the whole body is there,
    // nothing is recorded and the next readyRead tries again.
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    // Recorded before it is answered, so a test can wait for a request that is paused or never
    // gets a reply.
    m_requests.append(request);
    answer(socket, request);
}

void AccountServer::pause(const QByteArray& method, const QByteArray& path)
{
    m_paused.insert(key(method, path));
}

void AccountServer::resume()
{
    // The pauses are lifted first, since answer() would otherwise put the held requests straight
    // back.
    m_paused.clear();
    // The list is taken out before the loop, so a request held while the answers go out lands in a
    // new list rather than in the one being walked.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, request] : held) {
        // The client may have hung up during the pause; its socket is then deleted and the pointer
        // is null.
        if (socket)
            answer(socket, request);
    }
}

// Scripts a sign-in that is approved at the first poll. Call it while the server is listening,
// since the links contain the port. Each route has one reply, which repeats, and /v1/me gives the
// same answer whatever token is sent.
void AccountServer::serveSignIn(const QByteArray& token, const QByteArray& me)
{
    script("POST", "/v1/auth/device/code",
        {Reply::json(200,
            QStringLiteral(R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":"http://%1/d",)"
                           R"("verification_uri_complete":"http://%1/d","interval":1,"expires_in":600})")
                .arg(host())
                .toUtf8())});
    script("POST", "/v1/auth/device/token",
        {Reply::json(200, R"({"access_token":")" + token + R"(","token_type":"Bearer"})")});
    script("GET", "/v1/me", {Reply::json(200, me)});
}

// Turns the quota service on; until this is called, quota paths are not answered by it. The token
// given is the one that may list, add and remove people.
void AccountServer::serveQuota(const QByteArray& ownerToken)
{
    m_quotaOwner = ownerToken;
}

QByteArray AccountServer::addQuotaPerson(const QString& name, bool isSelf)
{
    // People are flagged, not taken out of the list, so the number is not reused. The id is "a"
    // and the number in hex: the tenth person is "aa".
    const qsizetype n = m_quotaPeople.size() + 1;
    QuotaPerson person;
    person.id = "a" + QByteArray::number(n, 16);
    person.name = name;
    person.isSelf = isSelf;
    // The running number keeps tokens distinct even if the random parts were equal.
    person.token = "rt_" + QByteArray::number(n) + "-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    m_quotaPeople.append(person);
    return person.token;
}

// Returns nothing when the service is off or the path is not its own, so answer() goes on to its
// 404. Within quota paths it always replies. Reports are authorised by a person's token, the other
// routes by the owner's.
std::optional<AccountServer::Reply> AccountServer::quotaReply(const Request& request)
{
    if (!m_quotaOwner || !request.path.startsWith("/v1/quota"))
        return std::nullopt;
    const QByteArray bearer = request.header("authorization");
    const QByteArray token = bearer.startsWith("Bearer ") ? bearer.mid(7) : QByteArray();
    const Reply unauthorized = Reply::json(401, R"({"error":"unauthorized"})");

    if (request.method == "POST" && request.path == "/v1/quota/report") {
        // Revoking takes effect here: a revoked person's token no longer matches and the report
        // gets a 401, even before its body is looked at.
        const auto live = std::find_if(m_quotaPeople.cbegin(), m_quotaPeople.cend(),
            [&](const QuotaPerson& person) { return !person.revoked && person.token == token; });
        const std::optional<JSONValue> body = request.json();
        if (live == m_quotaPeople.cend())
            return unauthorized;
        const std::optional<QString> session = body ? body->stringMember(u"session") : std::nullopt;
        const std::optional<JSONValue> cost = body ? (*body)[u"cost"] : std::nullopt;
        std::optional<double> dollars = cost ? cost->doubleValue() : std::nullopt;
        // A cost written as a whole number is taken through intValue(), so 3 is accepted just like
        // 3.5.
        if (cost && cost->intValue())
            dollars = double(*cost->intValue());
        if (!session || !dollars)
            return Reply::json(400, R"({"error":"bad_request"})");
        m_quotaReports.append(QuotaReport {token, session->toUtf8(), *dollars});
        return Reply::json(204, {});
    }
    // The empty check comes first, so a request without a bearer token is refused whatever the
    // owner token is.
    if (token.isEmpty() || token != *m_quotaOwner)
        return unauthorized;
    if (request.method == "GET" && request.path == "/v1/quota") {
        JSONValue::Array people;
        for (const QuotaPerson& person : std::as_const(m_quotaPeople)) {
            // A purged person disappears from the list, while one who is only revoked stays in it
            // with the flag set.
            if (person.purged)
                continue;
            JSONValue::Object entry {{QStringLiteral("id"), QString::fromLatin1(person.id)},
                {QStringLiteral("name"), person.name}, {QStringLiteral("self"), person.isSelf},
                {QStringLiteral("revoked"), person.revoked}, {QStringLiteral("createdAt"), qint64(1700000000000)}};
            // Reports carry each session's total so far: the latest counts.
            QHash<QByteArray, double> sessions;
            // Inserting replaces the earlier total of a session. Reports of 2 and then 5 for one
            // session and 1 for another give 5 + 1 = 6, not 8.
            for (const QuotaReport& report : std::as_const(m_quotaReports)) {
                if (report.token == person.token)
                    sessions.insert(report.session, report.cost);
            }
            double cost = 0;
            for (const double total : std::as_const(sessions))
                cost += total;
            // Without a report both keys are left out, which tells "nothing reported" from a cost
            // of 0.
            if (!sessions.isEmpty()) {
                entry.insert({QStringLiteral("cost"), cost});
                entry.insert({QStringLiteral("lastReportAt"), qint64(1700000600000)});
            }
            people.push_back(JSONValue(std::move(entry)));
        }
        const JSONValue answer = JSONValue::Object {
            {QStringLiteral("window"),
                JSONValue::Object {{QStringLiteral("resetsAt"), qint64(1700600000000)}, {QStringLiteral("preliminary"), true}}},
            {QStringLiteral("people"), std::move(people)}};
        return Reply::json(200, answer.encoded().value_or(QByteArray()));
    }
    if (request.method == "POST" && request.path == "/v1/quota/people") {
        const std::optional<JSONValue> body = request.json();
        const std::optional<QString> name = body ? body->stringMember(u"name") : std::nullopt;
        const std::optional<JSONValue> self = body ? (*body)[u"self"] : std::nullopt;
        // The self member must be present and a real boolean; a 1 or a text is refused like a
        // missing name.
        if (!name || !self || !self->boolValue())
            return Reply::json(400, R"({"error":"bad_request"})");
        const auto live = std::count_if(m_quotaPeople.cbegin(), m_quotaPeople.cend(),
            [](const QuotaPerson& person) { return !person.revoked; });
        // Revoked people do not count, so revoking one makes room. With 19 live people a new one
        // is accepted, with 20 it is not.
        if (live >= 20)
            return Reply::json(409, R"({"error":"too_many_people"})");
        const QByteArray personToken = addQuotaPerson(*name, *self->boolValue());
        // The reference is taken after the append, which may move the list's elements, and is used
        // before anything else is added.
        const QuotaPerson& person = m_quotaPeople.last();
        const JSONValue answer = JSONValue::Object {{QStringLiteral("id"), QString::fromLatin1(person.id)},
            {QStringLiteral("name"), person.name}, {QStringLiteral("token"), QString::fromLatin1(personToken)}};
        return Reply::json(201, answer.encoded().value_or(QByteArray()));
    }
    static const QByteArray peoplePrefix = "/v1/quota/people/";
    if (request.method == "DELETE" && request.path.startsWith(peoplePrefix)) {
        QByteArray id = request.path.mid(peoplePrefix.size());
        bool purge = false;
        // "a3?purge=1" gives the id "a3" and purge set. Any other query is cut off as well but
        // only revokes.
        if (const qsizetype query = id.indexOf('?'); query >= 0) {
            purge = id.mid(query + 1) == "purge=1";
            id.truncate(query);
        }
        for (QuotaPerson& person : m_quotaPeople) {
            // A revoked person can still be deleted again, which is how one is purged later. A
            // purged one is no longer found and falls through to the 404.
            if (person.id == id && !person.purged) {
                person.revoked = true;
                person.purged = purge;
                return Reply::json(204, {});
            }
        }
    }
    return Reply::json(404, R"({"error":"not_found"})");
}

void AccountServer::answer(QTcpSocket* socket, const Request& request)
{
    const QByteArray name = key(request.method, request.path);
    if (m_paused.contains(name)) {
        // The socket is held by a guarded pointer, since it deletes itself when the client
        // disconnects.
        m_held.append({QPointer<QTcpSocket>(socket), request});
        return;
    }
    Reply reply = Reply::json(404, R"({"error":"not_found"})");
    if (const auto handler = m_handlers.constFind(name); handler != m_handlers.constEnd()) {
        reply = (*handler)(request);
    } else if (auto script = m_scripts.find(name); script != m_scripts.end() && !script->isEmpty()) {
        // The last reply is read without being taken, so the script does not run dry and polling
        // clients keep getting it.
        reply = script->size() > 1 ? script->takeFirst() : script->first();
    } else if (std::optional<Reply> quota = quotaReply(request)) {
        reply = *quota;
    }
    // The connection stays open without a byte being sent, which lets a test reach the client's
    // own timeout.
    if (reply.hang)
        return;
    QPointer<QTcpSocket> guarded(socket);
    const auto send = [guarded, reply] {
        if (!guarded)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: application/json\r\nConnection: close\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [field, value] : reply.headers)
            head += field + ": " + value + "\r\n";
        // The length in the head is that of the body in bytes. disconnectFromHost() first lets the
        // written data go out, so the reply is not cut short.
        guarded->write(head + "\r\n" + reply.body);
        guarded->disconnectFromHost();
    };
    // With the socket as context the delayed call is dropped if the socket is deleted before the
    // time is up.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, send);
    else
        send();
}

} // namespace pomarel::test
