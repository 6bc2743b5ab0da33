// From a Claude Code PermissionRequest arriving on the hook socket to the ask
// being held for the phone, with 10, 100 and 1,000 session files to search.
// The agent is this program and the hook a child process of it, so the
// session lookup and the process ancestry are the real ones.
#include "Platform/ProcFs.h"
#include "QtBenchmarkMain.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Asks/PendingAsks.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <unistd.h>

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

// The session_id "wanted" must match the sessionId written to the last session file below, or the
// lookup has nothing to find.
const QByteArray request
    = R"({"hook_event_name":"PermissionRequest","session_id":"wanted","tool_name":"Bash","tool_input":{"command":"ls"},)"
      R"("transcript_path":"/tmp/t.jsonl","cwd":"/tmp"})";

// The session files, the asks and the server are set up once per file count; each iteration then
// starts a fresh hook process and times one request.
void heldAfterArrival(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString sessions = folder.filePath(QStringLiteral("sessions"));
    QDir().mkpath(sessions);
    const qint32 agentPid = qint32(getpid());
    // Other agents' session files, and the wanted one last.
    for (int i = 0; i < state.range(0); ++i) {
        // With 10 files, i = 0 to 8 give 100000.json to 100008.json, and i = 9 gives the file
        // named after this process's own pid.
        const bool wanted = i == state.range(0) - 1;
        // Going out of scope at the end of each pass closes the file, so its contents are written
        // out before any lookup.
        QFile file(QStringLiteral("%1/%2.json").arg(sessions).arg(wanted ? agentPid : 100000 + i));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(R"({"pid":%1,"sessionId":"%2","kind":"interactive","version":"2.1.300",)"
                                  R"("cwd":"/home/me/project","status":"busy"})")
                       .arg(wanted ? agentPid : 100000 + i)
                       .arg(wanted ? QStringLiteral("wanted") : QStringLiteral("other-%1").arg(i))
                       .toUtf8());
    }

    AgentRow row;
    row.pid = agentPid;
    row.kind = AgentKind::claude;
    row.startSec = ProcFs::startSecFromTicks(ProcFs::readStat(agentPid)->startTicks);
    PendingAsks::Environment environment;
    // Searches the temporary folder, so the user's own session files play no part in the figure.
    environment.sessions = [sessions](const QString& id) { return PendingAsks::sessionsNamed(id, sessions); };
    environment.descends = &PendingAsks::descendsFrom;
    PendingAsks asks(
        environment, [row] { return QList<AgentRow> {row}; }, [] { return true; });

    QEventLoop loop;
    bool held = false;
    // A change without an ask is ignored; only one that carries an ask ends the wait.
    asks.onChange = [&](const AgentController::Member&, const std::optional<HookAsk>& ask) {
        if (ask) {
            held = true;
            loop.quit();
        }
    };
    QObject context;
    HookConnection::Handlers handlers;
    Clock::time_point arrived;
    handlers.request = [&](HookRequest incoming, std::shared_ptr<HookReplying> connection) {
        // The clock starts here, inside the server's handler, so Python's start-up and the connect
        // stay out of the figure.
        arrived = Clock::now();
        asks.receive(incoming, std::move(connection));
    };
    // Declared after everything its handler captures by reference, so it is destroyed before them.
    HookServer server(folder.filePath(QStringLiteral("hooks.sock")), handlers, &context);
    if (const auto error = server.start()) {
        state.SkipWithError(qPrintable(error->reason));
        return;
    }
    // The final recv keeps the child alive until it gets a byte or the socket closes, so its
    // ancestry can still be read while the ask is matched.
    const QString hook = QStringLiteral("import socket, sys\n"
                                        "s = socket.socket(socket.AF_UNIX)\n"
                                        "s.connect(sys.argv[1])\n"
                                        "s.sendall(sys.argv[2].encode())\n"
                                        "s.recv(1)\n");
    for (auto _ : state) {
        held = false;
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), hook, server.path(), QString::fromUtf8(request)});
        // A quit sent before exec would be lost and the loop would then wait on, hence the check.
        if (!held)
            loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - arrived).count());
        // Comes before the wait because the script is still blocked in recv.
        asks.releaseAll();
        client.waitForFinished(5000);
    }
    state.counters["session_files"] = double(state.range(0));
}

// The count is fixed because manual time covers only a sliver of each iteration; left to reach a
// minimum measured time, the library would launch far more Python processes.
BENCHMARK(heldAfterArrival)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return pomarel::bench::runWithQt(argc, argv);
}
