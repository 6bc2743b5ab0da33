#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace pomarel {

// One running copy of the program per user. The first copy holds a lock file
// (an flock on it, which the system lets go of when the process ends however
// it ends) and serves a Unix socket in a private folder; a later start hands its URLs
// (none for a plain start) to it over that socket and exits. Only peers of the
// same user are served. While another copy holds the lock, no start becomes a
// second running copy, whatever the hand-over gives.
//
// The message is one line of JSON, {"urls": [...]}, answered with "ok\n" once
// the running copy has taken the URLs. The running copy serves the socket on
// a thread of its own: it reads, checks and answers a message at once, while
// its sender still waits for the answer, however busy its main thread is (a
// first start's import, a long pass). A message is sent at most once: once it
// is written, a copy that is stopped reads it when it runs again, and a
// hand-over that broke off midway is not repeated.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        // Another copy runs and took the URLs: this process should exit.
        Forwarded,
        // This process is the running copy: it holds the lock and should
        // serve() the socket.
        Primary,
        // Neither: the folder of the lock and the socket cannot be used (the
        // reason is logged); the process runs on its own.
        Alone,
        // Another copy holds the lock but took nothing before the deadline
        // (stopped, hung, or quitting): this process must not run.
        Unanswered,
    };

    // How handOver() ended.
    enum class HandOver {
        // The running copy has the URLs (or will read them when it runs).
        Delivered,
        // No copy runs: nobody holds the lock.
        NoCopy,
        // A copy holds the lock but could not be given the URLs: they are
        // dropped (the reason is logged).
        Undelivered,
    };

    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder of the lock and the socket: <runtime dir>/pomarel, else the
    // program's data folder. The runtime dir is $XDG_RUNTIME_DIR or, in a
    // process started without it (an agent under cron, su or an old tmux
    // server), the one the login manager keeps for this user
    // (<userRuntimeRoot>/<uid>) when that is a folder of this user's that no
    // one else may write to: so such a process still finds the running copy.
    static QString defaultFolder(const QString& userRuntimeRoot = QStringLiteral("/run/user"));

    // The URLs among command-line arguments: each argument that is an
    // absolute URL (has a scheme) and does not start with "-".
    static QStringList urlArguments(const QStringList& arguments);

    // Hands `urls` to the running copy, or becomes the running copy when none
    // holds the lock. While a copy holds the lock without serving the socket
    // yet it keeps trying, for at most `waitMs`. Needs no event loop and no
    // application object, so a copy that only forwards stays light.
    Role start(const QStringList& urls, int waitMs = defaultStartWaitMs);
    // For a command that must return soon (an agent's hook): hands `urls`
    // to the running copy, never becoming one itself. Blocks only while a
    // copy holds the lock without serving (yet): one starting up, which two
    // hooks firing at once may have just started, or one quitting, whose
    // lock is free soon. For `waitMs` at most.
    HandOver handOver(const QStringList& urls, int waitMs = defaultStartWaitMs);
    // For the command that has just started a copy for its URLs: hands them
    // over once that copy (or another that won the lock) serves the socket,
    // trying for at most `waitMs`. Undelivered when none does by then.
    HandOver handOverOnceServed(const QStringList& urls, int waitMs = defaultStartWaitMs);
    // For that copy: it becomes the running copy (Primary) when no other
    // holds the lock, and is Forwarded (given nothing: the command hands its
    // URLs to the running copy itself) when another does; Alone as start()
    // gives it. It waits for nothing and sends nothing.
    Role claim();
    // Long enough for a copy that is quitting (a relaunch) or still starting.
    static constexpr int defaultStartWaitMs = 10000;
    // Keeps of the `urls` handed over those that `sender` (the process at the
    // other end of the socket, 0 when unknown) may hand over. It runs on the
    // socket's thread before the answer, while the sender still waits for it,
    // so that the sender's process and its ancestors can be looked at.
    using SenderCheck = std::function<QStringList(const QStringList& urls, qint32 sender)>;

    // Serves the socket (after start() gave Primary), readable and writable
    // by its owner only, on a thread of its own; what it takes reaches
    // received() on the thread of this object. Without a `check` every URL
    // is kept. Whether it is served; the reason is logged otherwise. Served
    // until this object goes or the application quits.
    bool serve(SenderCheck check = {});

    QString socketPath() const;

Q_SIGNALS:
    // A later start handed over these URLs, in its order, those the sender
    // check kept; an empty list is a plain start, which asks to bring the
    // program forward. A hand-over whose URLs the check all dropped brings
    // nothing. It comes through this object's event loop, so it waits for
    // the receiver connected before that loop runs.
    void received(const QStringList& urls);

private:
    enum class Sent {
        // Nothing was written: nobody serves the socket (yet).
        NotServed,
        // The whole message was written.
        Written,
        // It cannot be (or could only partly be) written: never retried.
        Lost,
    };
    class Server;

    // Offers `urls` to the copy that serves the socket until one takes them
    // or `waitMs` have passed; with no copy running, ends at once with
    // NoCopy unless `copyStarted` (one is on its way).
    HandOver offer(const QStringList& urls, int waitMs, bool copyStarted);
    Sent forward(const QStringList& urls) const;
    bool openLockFolder();
    // Takes the lock unless another process (or another SingleInstance of
    // this one) holds it.
    bool tryLock();
    void unlock();
    void stopServing();

    QString m_folder;
    int m_lockFd = -1;
    bool m_locked = false;
    std::unique_ptr<Server> m_server;
};

} // namespace pomarel
