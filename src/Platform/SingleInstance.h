#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;

namespace pomarel {

// One running copy of the program per user. The first copy holds a lock file
// and serves a local socket in a private folder; a later start hands its URLs
// (none for a plain start) to it over that socket and exits. Only peers of the
// same user are served.
//
// The message is one line of JSON, {"urls": [...]}, answered with "ok\n" once
// the running copy has taken the URLs.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        // Another copy runs and took the URLs: this process should exit.
        Forwarded,
        // This process is the running copy: it holds the lock and should
        // serve() the socket.
        Primary,
        // Neither: the socket could not be served (the reason is logged); the
        // process runs on its own.
        Alone,
    };

    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder of the lock and the socket: <runtime dir>/pomarel when the
    // session has a runtime folder, else the program's data folder.
    static QString defaultFolder();

    // The URLs among command-line arguments: each argument that is an
    // absolute URL (has a scheme) and does not start with "-".
    static QStringList urlArguments(const QStringList& arguments);

    // Hands `urls` to the running copy, or becomes the running copy. Blocks
    // for at most about two seconds; needs no event loop and no application
    // object, so a copy that only forwards stays light.
    Role start(const QStringList& urls);
    // Serves the socket (after start() gave Primary); needs the application
    // object. Whether it is served; the reason is logged otherwise.
    bool serve();

    QString socketPath() const;

Q_SIGNALS:
    // A later start handed over these URLs, in its order; an empty list is a
    // plain start, which asks to bring the program forward.
    void received(const QStringList& urls);

private:
    bool forward(const QStringList& urls) const;
    void accept();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace pomarel
