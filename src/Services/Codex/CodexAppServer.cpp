/*
 * Holds the client end of a Codex app server connection: JSON messages go out over a CodexSocket,
 * and replies come back to the waiters that asked for them. connect() opens the socket, sends
 * "initialize", then the "initialized" notification, and only then hands the server out.
 * requestWith() files a waiter under a fresh id in m_pending; received() passes inbound messages
 * to the handler and replies to take(), which removes the waiter. A reply, a timeout, a failed
 * send and the end of the connection compete for that entry, and whichever removes it calls the
 * waiter. m_lock guards the table, the socket pointer and the ended flag, and is released before
 * waiters run.
 */
#include "Services/Codex/CodexAppServer.h"

#include <QCoreApplication>
#include <QPromise>

namespace pomarel {

// Sent to the server in initializeParams() as the notifications to leave out. received() has no
// filter of its own for these names, so one taken off this list would go through the ordinary
// inbound path.
const QStringList CodexAppServer::ignoredNotifications = {
    QStringLiteral("item/agentMessage/delta"),
    QStringLiteral("item/reasoning/textDelta"),
    QStringLiteral("item/reasoning/summaryTextDelta"),
    QStringLiteral("item/reasoning/summaryPartAdded"),
    QStringLiteral("item/commandExecution/outputDelta"),
    QStringLiteral("item/fileChange/outputDelta"),
    QStringLiteral("item/plan/delta"),
    QStringLiteral("thread/tokenUsage/updated"),
    QStringLiteral("account/rateLimits/updated"),
};

namespace {

// A function-local static exists from its first use, so no other static initialiser can reach it
// too early. The slot stays null until sharedReactor() fills it.
std::shared_ptr<EpollReactor>& sharedReactorSlot()
{
    static std::shared_ptr<EpollReactor> reactor;
    return reactor;
}

// The shared reactor's thread ends with the application, as the shared pools'
// threads do, not among the clean-ups at exit, where it would still run while
// the libraries it uses (OpenSSL, for the sockets' random masks) tear their
// state down, and end after them with its own per-thread state of theirs.
void stopSharedReactor()
{
    if (const std::shared_ptr<EpollReactor>& reactor = sharedReactorSlot())
        reactor->stop();
}

} // namespace

std::shared_ptr<EpollReactor> CodexAppServer::sharedReactor()
{
    // The initialiser of a local static runs once even when several threads arrive together, and
    // the others wait for it. That gives one reactor and one registered post routine per process.
    static const bool made = [] {
        sharedReactorSlot() = std::make_shared<EpollReactor>("pomarel-codex");
        qAddPostRoutine(stopSharedReactor);
        return true;
    }();
    (void)made;
    return sharedReactorSlot();
}

JSONValue CodexAppServer::initializeParams(const QString& version)
{
    JSONValue::Array ignored;
    for (const QString& method : ignoredNotifications)
        ignored.emplace_back(method);
    return JSONValue::Object {
        {QStringLiteral("capabilities"),
            JSONValue::Object {
                {QStringLiteral("experimentalApi"), true},
                {QStringLiteral("optOutNotificationMethods"), std::move(ignored)},
            }},
        {QStringLiteral("clientInfo"),
            JSONValue::Object {
                {QStringLiteral("name"), QStringLiteral("codex_app_server_daemon")},
                {QStringLiteral("title"), QStringLiteral("Pomarel")},
                {QStringLiteral("version"), version},
            }},
    };
}

CodexAppServer::CodexAppServer(Inbound inbound, Closed closed, Options options)
    : m_inbound(std::move(inbound))
    , m_closed(std::move(closed))
    , m_options(std::move(options))
{
    // The reactor is held only while connecting: the connection may end,
    // and this object go, on the reactor's own thread, which must never
    // release the reactor.
    const std::shared_ptr<EpollReactor> reactor = std::exchange(m_options.reactor, nullptr);
    // A caller may supply its own timer; otherwise delays run on the reactor. The delay is posted
    // first so that the reactor's after() is called from a posted task. Both lambdas hold the
    // reactor weakly, so a waiting timer doesn't keep it alive, and once it is gone the timer is
    // silently dropped.
    if (!m_options.after) {
        m_options.after = [weak = std::weak_ptr<EpollReactor>(reactor)](
                              std::chrono::milliseconds delay, std::function<void()> fire) {
            if (const auto reactor = weak.lock())
                reactor->post([weak, delay, fire = std::move(fire)]() mutable {
                    if (const auto reactor = weak.lock())
                        reactor->after(delay, std::move(fire));
                });
        };
    }
}

CodexAppServer::~CodexAppServer()
{
    close();
}

QFuture<CodexAppServer::Connected> CodexAppServer::connect(
    const QString& path, const QString& version, Inbound inbound, Closed closed, Options options)
{
    if (!options.reactor)
        options.reactor = sharedReactor();
    const std::shared_ptr<EpollReactor> reactor = options.reactor;
    const std::shared_ptr<CodexAppServer> server(new CodexAppServer(std::move(inbound), std::move(closed), options));
    // QPromise can only be moved, while the callbacks that complete it get copied, so they share
    // it through a pointer.
    auto promise = std::make_shared<QPromise<Connected>>();
    QFuture<Connected> future = promise->future();
    promise->start();
    const auto finish = [promise](Connected connected) {
        promise->addResult(std::move(connected));
        promise->finish();
    };

    // Until the socket has opened, the server is held only by the socket's
    // handlers; a socket that never opens drops them without a call.
    CodexSocket::Handlers handlers {
        [server](QByteArrayView message) { server->received(message); },
        [server] { server->ended(); },
    };
    // The callback holds the server weakly because the handlers already own it. When opening fails
    // and they are dropped, lock() may give null, and the caller still gets the socket's failure,
    // or "unavailable" if none was given.
    CodexSocket::open(
        reactor, path, std::move(handlers),
        [weak = std::weak_ptr<CodexAppServer>(server), version, finish](
            std::shared_ptr<CodexSocket> socket, std::optional<CodexSocket::Failure> failure) {
            const auto server = weak.lock();
            if (!socket || !server)
                return finish({nullptr, failure.value_or(CodexSocket::Failure::unavailable)});
            {
                // The socket must be stored before the request below, since requestWith() refuses
                // at once while m_socket is null.
                std::lock_guard lock(server->m_lock);
                server->m_socket = socket;
            }
            // This waiter owns the server while sitting in the server's own table. Taking it out,
            // by reply, timeout or end of connection, breaks that cycle.
            server->requestWith(QStringLiteral("initialize"), initializeParams(version),
                [server, socket, finish](Response response) {
                    if (const auto* failed = std::get_if<Failure>(&response)) {
                        server->close();
                        return finish({nullptr, *failed});
                    }
                    // A notification carries no id, so no waiter is filed for it and a successful
                    // send is enough to finish connecting.
                    const std::optional<QByteArray> initialized
                        = JSONValue(JSONValue::Object {{QStringLiteral("method"), QStringLiteral("initialized")}})
                              .encoded();
                    if (!initialized || !socket->send(*initialized)) {
                        server->close();
                        return finish({nullptr, Failure::closed()});
                    }
                    // The failure field is filled even on success; the non-null server is what
                    // marks the connection as made.
                    finish({server, Failure::closed()});
                });
        },
        options.limits);
    return future;
}

QFuture<CodexRPC::Response> CodexAppServer::request(const QString& method, const JSONValue& params)
{
    auto promise = std::make_shared<QPromise<Response>>();
    QFuture<Response> future = promise->future();
    promise->start();
    requestWith(method, params, [promise](Response response) {
        promise->addResult(std::move(response));
        promise->finish();
    });
    return future;
}

// Calls the waiter on the spot when the connection is missing, ended or fails to send, so callers
// must be ready for it to run before this returns.
void CodexAppServer::requestWith(const QString& method, const JSONValue& params, Waiter waiter)
{
    qint64 id = 0;
    std::shared_ptr<CodexSocket> socket;
    {
        std::lock_guard lock(m_lock);
        id = m_nextId++;
        // The waiter is filed before anything is sent, so even an immediate reply finds it. It is
        // moved only in this branch, which leaves it intact for the refusal below.
        if (!m_ended && m_socket) {
            m_pending.emplace(id, std::move(waiter));
            socket = m_socket;
        }
    }
    if (!socket)
        return waiter(Failure::closed());
    const std::optional<QByteArray> bytes = JSONValue(JSONValue::Object {
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), method},
        {QStringLiteral("params"), params},
    })
                                                .encoded();
    if (!bytes || !socket->send(*bytes)) {
        // ended() may have emptied the table since the waiter was filed and already answered it;
        // take() then returns null and nothing is called twice.
        if (Waiter failed = take(id))
            failed(Failure::closed());
        return;
    }
    // The timer is never cancelled. If request 7 was answered in time, its timer later finds no
    // entry 7 and does nothing, because ids aren't reused.
    m_options.after(requestTimeout, [weak = weak_from_this(), id] {
        if (const auto self = weak.lock())
            if (Waiter late = self->take(id))
                late(Failure::timedOut());
    });
}

CodexAppServer::Waiter CodexAppServer::take(qint64 id)
{
    std::lock_guard lock(m_lock);
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return nullptr;
    Waiter waiter = std::move(it->second);
    m_pending.erase(it);
    return waiter;
}

// Returns false when the answer can't be encoded, there is no socket, or the socket refuses it.
bool CodexAppServer::respond(const JSONValue& id, const JSONValue& result)
{
    const std::optional<QByteArray> bytes
        = JSONValue(JSONValue::Object {{QStringLiteral("id"), id}, {QStringLiteral("result"), result}}).encoded();
    if (!bytes)
        return false;
    std::shared_ptr<CodexSocket> socket;
    {
        std::lock_guard lock(m_lock);
        socket = m_socket;
    }
    return socket && socket->send(*bytes);
}

// Only asks the socket to close; pending waiters are answered in ended(). The pointer is copied so
// that closing happens outside the lock ended() takes.
void CodexAppServer::close()
{
    std::shared_ptr<CodexSocket> socket;
    {
        std::lock_guard lock(m_lock);
        socket = m_socket;
    }
    if (socket)
        socket->close();
}

void CodexAppServer::received(QByteArrayView bytes)
{
    const std::optional<JSONValue> message = JSONValue::parse(bytes);
    if (!message || !message->isObject())
        return;
    if (std::optional<CodexInbound> inbound = CodexInbound::read(*message)) {
        if (m_inbound)
            m_inbound(std::move(*inbound));
        return;
    }
    const std::optional<qint64> id = (*message)[u"id"].value_or(JSONValue()).intValue();
    if (!id)
        return;
    // This stands when a reply has neither a result nor an error with a text message: {"id":3}
    // gives refused("error"), while {"id":3,"error":{"message":"busy"}} gives refused("busy"). A
    // result wins over an error.
    Response response = Failure::refused(QStringLiteral("error"));
    if (const std::optional<JSONValue> result = (*message)[u"result"]) {
        response = *result;
    } else if (const std::optional<JSONValue> error = (*message)[u"error"]) {
        if (const std::optional<QString> text = error->stringMember(u"message"))
            response = Failure::refused(*text);
    }
    // Replies to unknown, timed-out or already answered ids find no waiter and are dropped.
    if (Waiter waiter = take(*id))
        waiter(std::move(response));
}

void CodexAppServer::ended()
{
    std::map<qint64, Waiter> pending;
    {
        // Setting the flag and emptying the table under one lock leaves no gap: a concurrent
        // request is either in the swapped map and failed below, or sees m_ended and fails itself.
        std::lock_guard lock(m_lock);
        m_ended = true;
        pending.swap(m_pending);
    }
    for (auto& [id, waiter] : pending)
        waiter(Failure::closed());
    // Runs after the waiters have been failed, and the exchange keeps a second call from reporting
    // the end again.
    if (const Closed closed = std::exchange(m_closed, nullptr))
        closed();
    // Releases whatever the handler captured; received() checks for null before calling it.
    m_inbound = nullptr;
}

} // namespace pomarel
