// The project's account and shared-plan server on the loopback interface, for
// trying the real program as a user would: Settings → Account signs in through
// its device code (approved at once), and Settings → Team's shared plan
// serves the signed-in owner's plan, adds and removes people, takes their
// reports and hands out the status-line installer as the real server does.
// Every request is printed as it arrives.
//
//   e2e_account_server <status-line scripts folder>
//
// Prints "listening on 127.0.0.1:<port>" first: name that host in the
// program's settings ("mobile.relayHost") to use it.

#include "Support/AccountServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

using pomarel::test::AccountServer;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QDir scripts(arguments.value(1));
    QFile installer(scripts.filePath(QStringLiteral("install.sh")));
    QFile reporter(scripts.filePath(QStringLiteral("statusline-reporter.sh")));
    if (arguments.size() != 2 || !installer.open(QIODevice::ReadOnly) || !reporter.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "usage: e2e_account_server <status-line scripts folder>\n";
        return 2;
    }
    const QByteArray token = "owner-token";

    AccountServer server;
    if (!server.isListening()) {
        QTextStream(stderr) << "could not listen on the loopback interface\n";
        return 1;
    }
    server.serveSignIn(token,
        R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},"teams":[{"id":"t1","name":"Core",)"
        R"("slug":"core","role":"owner","status":"active","memberId":"m1","seats":1}]})");
    // The scripts as the server publishes them.
    for (QFile* file : {&installer, &reporter}) {
        const QByteArray path = "/statusline/" + QFileInfo(*file).fileName().toUtf8();
        server.script("GET", path, {AccountServer::Reply {200, file->readAll(), {{"Content-Type", "text/x-shellscript"}}, 0, false}});
    }
    server.serveQuota(token);

    QTextStream out(stdout);
    out << "listening on " << server.host() << Qt::endl;
    qsizetype printed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<AccountServer::Request> requests = server.requests();
        for (; printed < requests.size(); ++printed)
            out << requests.at(printed).method << ' ' << requests.at(printed).path << Qt::endl;
    });
    poll.start(200);
    return app.exec();
}
