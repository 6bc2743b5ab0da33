#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pomarel {

// One sign that an agent waits for its user, and what tells its wait apart
// from the agent's other waits: the hook request that announced a dialog, the
// moment a Claude Code session file took its wait, a server's request, the
// dialog's text on a screen. Evidence without an id says only that the agent
// waits now (a notification hook, an agent's server that names no request):
// it belongs to whatever wait is open.
struct WaitSign {
    enum class Source {
        // A hook of the agent: a permission request, a notification.
        hook,
        // The agent's Claude Code session file; the id is when it took its wait.
        sessionFile,
        // The agent's own server (Codex's app server); the id names the thread
        // and either the request it asks or, as the thread begins to wait and
        // before its request comes, that stretch of the thread's waiting.
        server,
        // A dialog read on the agent's terminal screen; the id is its text.
        screen,
        // The terminal app's record of the agent's pane.
        pane,
    };

    Source source = Source::hook;
    QString id;
    // What the agent's session file said as this evidence came, when it was
    // read with it: when the file took its status, and whether that status is
    // a wait. A wait the file began at another moment is another wait.
    std::optional<QDateTime> sessionStatusAt = std::nullopt;
    bool sessionWaits = false;
    // The file was read as the sign came, not at the last look at it: a
    // status it took before the agent's last wait ended makes the sign a
    // late copy of that wait's.
    bool sessionReadNow = false;
    // A server's request asked while its thread waited: the id of that
    // stretch of the thread's waiting (serverThread()), another name of the
    // request's wait.
    QString stretchId = {};

    bool named() const { return !id.isEmpty(); }
    // A server's sign of one request ("<thread>#<request>"), rather than of
    // a thread's waiting ("<thread>@<stretch>").
    bool request() const { return source == Source::server && id.contains(u'#'); }
    // The server's thread a server sign is of; empty for other signs.
    QString thread() const
    {
        if (source != Source::server || !named())
            return {};
        const qsizetype request = id.indexOf(u'#');
        return id.left(request >= 0 ? request : id.lastIndexOf(u'@'));
    }
    // Several waits of this source can be open at once for one agent (a
    // server's requests in parallel turns); the other sources show one dialog
    // at a time, so a new one means the one before is gone.
    bool concurrent() const { return source == Source::server; }
    // The same sign: source and id.
    bool sameAs(const WaitSign& other) const { return source == other.source && id == other.id; }

    static WaitSign hookRequest(const QString& sessionId, quint64 request)
    {
        return {Source::hook, sessionId + u'#' + QString::number(request)};
    }
    static WaitSign sessionWait(const QDateTime& statusAt)
    {
        return {Source::sessionFile, QString::number(statusAt.toMSecsSinceEpoch()), statusAt, true};
    }
    static WaitSign serverRequest(const QString& thread, const QString& request)
    {
        return {Source::server, thread + u'#' + request};
    }
    // The thread began its `stretch`-th wait (counted by the client, never
    // again the same for the thread): the server says so before it names
    // the request.
    static WaitSign serverThread(const QString& thread, quint64 stretch)
    {
        return {Source::server, thread + u'@' + QString::number(stretch)};
    }
    // The thread's stretch of waiting, known by the moment the server's
    // record of its turn says the stretch began: the same for every copy of
    // this program that reads it, so it names the wait across a restart.
    static WaitSign serverStretchSince(const QString& thread, const QDateTime& since)
    {
        return {Source::server, thread + u'@' + lastingMark + QString::number(since.toMSecsSinceEpoch())};
    }
    // A stretch named by the server's moment rather than by this client's
    // count.
    bool lasting() const
    {
        return source == Source::server && !request() && id.mid(id.lastIndexOf(u'@') + 1).startsWith(lastingMark);
    }
    static WaitSign screenDialog(const QString& text) { return {Source::screen, text}; }
    static WaitSign unnamed(Source source) { return {source, QString()}; }

    friend bool operator==(const WaitSign&, const WaitSign&) = default;

private:
    static constexpr QLatin1StringView lastingMark {"at"};
};

} // namespace pomarel
