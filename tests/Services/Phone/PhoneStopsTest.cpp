// Stops from the phone on real processes: dev servers this test starts,
// listed by a real monitor (lsof, /proc, signals), stopped through the bridge
// over the loopback relay; every request gets one result and a snapshot.
#include "Services/Phone/PhoneStops.h"

#include "Platform/ToolPaths.h"
#include "Support/MonitorPasses.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

// Both servers run under this fixed interpreter, and usable() tests the same path, so a machine
// without it skips the tests and never waits for a server that cannot start.
const QString python = QStringLiteral("/usr/bin/python3");

// A web server on 127.0.0.1 at a port of the system's choice.
struct DevServer {
    // The server's working directory. It is declared before the process, so it is destroyed after
    // it and the folder is not removed under a running server.
    QTemporaryDir folder;
    QProcess process;
    qint64 port = 0;

    // `ignoreStop`: the server shrugs off SIGTERM.
    explicit DevServer(bool ignoreStop = false)
    {
        process.setWorkingDirectory(folder.path());
        // Standard output is a pipe here, which Python would buffer. With -u the banner that names
        // the port arrives at once, where otherwise the wait below would run out.
        QStringList arguments {QStringLiteral("-u")};
        // The signal is ignored inside the very process that then becomes the server, so pid() is
        // still the server's own. sys.argv is rewritten because the module, run as __main__, reads
        // its arguments from there.
        if (ignoreStop)
            arguments << QStringLiteral("-c")
                      << QStringLiteral("import signal, sys, runpy; signal.signal(signal.SIGTERM, signal.SIG_IGN); "
                                        "sys.argv = ['http.server', '0', '--bind', '127.0.0.1']; "
                                        "runpy.run_module('http.server', run_name='__main__')");
        else
            arguments << QStringLiteral("-m") << QStringLiteral("http.server") << QStringLiteral("0")
                      << QStringLiteral("--bind") << QStringLiteral("127.0.0.1");
        process.start(python, arguments);
        process.waitForStarted();
        QString banner;
        const QRegularExpression pattern(QStringLiteral("port (\\d+)"));
        // Output can arrive in pieces, so each pass appends to the banner and searches all of it.
        // If no port shows up within ten seconds, the capture is empty and port becomes 0, which
        // the tests catch by asserting that it is above 0.
        test::eventually(
            [&] {
                banner += QString::fromUtf8(process.readAllStandardOutput());
                return pattern.match(banner).hasMatch();
            },
            10000);
        port = pattern.match(banner).captured(1).toLongLong();
    }
    ~DevServer()
    {
        // kill() sends SIGKILL, which a process cannot ignore, so this also ends a server started
        // with ignoreStop. Waiting afterwards reaps the child before the QProcess goes away.
        process.kill();
        process.waitForFinished();
    }
    qint32 pid() const { return qint32(process.processId()); }
};

// The phone's side and the app's side in one object. The fixture owns the bridge and the monitor
// and is declared first, so `stops`, which was built from both, is destroyed before them.
struct Phone {
    test::PhoneBridgeFixture fixture;
    PortMonitor* monitor = nullptr;
    std::unique_ptr<PhoneStops> stops;
    QList<UserAlert>& alerts = fixture.alerts;
    int snapshots = 0;
    // Read once, in whole seconds, so all stops sent by one Phone carry the same time.
    double ts = double(QDateTime::currentSecsSinceEpoch());
    int requests = 0;

    Phone()
    {
        // The real monitor, with a short grace period before a stop asks for force.
        PortMonitor::Environment environment = PortMonitor::Environment::live();
        environment.panelWindowOnScreen = [] { return false; };
        environment.killGracePeriod = 800ms;
        environment.killPollInterval = 100ms;
        AgentController::Environment controller = AgentController::Environment::live();
        // Paused members load as undefined and saving does nothing, so a controller that is
        // otherwise live neither picks up nor changes a stored list.
        controller.loadPausedMembers = [] { return QJsonValue(QJsonValue::Undefined); };
        controller.savePausedMembers = [](const QJsonValue&) {};
        environment.controller = controller;
        auto& ports = fixture.ports;
        // The fixture's monitor is replaced before the bridge is asked for and before the raw
        // pointer is taken. A pointer taken earlier would dangle, as the assignment destroys the
        // old monitor.
        ports.monitor = std::make_unique<PortMonitor>(
            ports.settings, UsageHistoryStore(ports.home.file(QStringLiteral("history"))), std::move(environment));
        monitor = ports.monitor.get();
        ports.settings.setMobileStopsEnabled(true);
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();
        stops = std::make_unique<PhoneStops>(bridge, *monitor, ports.settings);
        // Snapshots are only counted here; stop() compares the count before and after a request.
        stops->sendSnapshot = [this] { ++snapshots; };
        // The result of get() is dereferenced without a check, which relies on this route
        // receiving nothing but messages of the stop kind.
        bridge.requests().route(RelayMessage::Kind::stop,
            [this](const RelayMessage& message) { stops->handle(*message.get<RelayMessage::Stop>()); });
    }

    std::optional<PortRow> listed(qint32 pid) { return test::listedPortRow(*monitor, pid); }

    // An id stands for a pid together with its start second, and a missing start counts as 0. Two
    // rows with the same pid but different starts therefore get different ids, which the refusal
    // test builds on.
    QString idOf(const PortRow& row) { return fixture.bridge->portIds().id({row.pid, row.startSec.value_or(0)}); }

    // The one result of a stop of `id`, after which a snapshot was asked for.
    RelayMessage::ReplyResult stop(const QString& id)
    {
        // Numbered per Phone: stop-1, stop-2 and so on. The bodies received include those of
        // earlier requests, and the unique id is what separates this request's result from them.
        const QString requestId = QStringLiteral("stop-%1").arg(++requests);
        const int snapshotsBefore = snapshots;
        fixture.phoneSends(RelayMessage::Stop {requestId, id, ts});
        QList<RelayMessage::ReplyResult> results;
        // The result and the snapshot request are separate events, so the wait lasts until both
        // are seen. Twenty seconds leaves ample room for the 800 ms grace period of a server that
        // will not end.
        test::eventually(
            [&] {
                results = fixture.receivedBodies<RelayMessage::ReplyResult>();
                results.removeIf([&](const auto& result) { return result.requestId != requestId; });
                return !results.isEmpty() && snapshots > snapshotsBefore;
            },
            20000);
        EXPECT_EQ(results.size(), 1) << "one result for " << requestId.toStdString();
        EXPECT_EQ(snapshots, snapshotsBefore + 1) << "a snapshot after " << requestId.toStdString();
        // value(0) gives a default result when nothing came, so a timeout shows up as failed
        // expectations and not as an out of range access.
        return results.value(0);
    }
};

bool usable()
{
    return QFileInfo(python).isExecutable() && ToolPaths::find(Tool::Lsof);
}

} // namespace

// The whole path for a stop that works: the server is listed, its id is given out, the stop
// succeeds, one alert names it, and the same id is then refused because the row has gone.
TEST(PhoneStops, AListedDevServerIsStopped)
{
    if (!usable())
        GTEST_SKIP() << "needs /usr/bin/python3 and lsof";
    Phone phone;
    DevServer server;
    ASSERT_GT(server.port, 0);
    const std::optional<PortRow> row = phone.listed(server.pid());
    ASSERT_TRUE(row);
    ASSERT_EQ(row->group, ProcessGroup::dev);
    const QString id = phone.idOf(*row);

    const RelayMessage::ReplyResult result = phone.stop(id);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.error);
    // The result travels over the relay while QProcess learns of the exit by itself, so the state
    // may lag behind and is polled.
    EXPECT_TRUE(test::eventually([&] { return server.process.state() == QProcess::NotRunning; })) << "the server ended";
    ASSERT_EQ(phone.alerts.size(), 1);
    EXPECT_EQ(phone.alerts[0].title, QStringLiteral("Phone stopped python3 :%1").arg(server.port));

    // Its id is now an old one: the process is no longer listed.
    phone.monitor->refresh();
    // The list may still hold the old row when refresh() returns. Asking again before it has gone
    // would test a listed process and not an old id.
    ASSERT_TRUE(test::eventually([&] {
        return std::none_of(phone.monitor->rows().cbegin(), phone.monitor->rows().cend(),
            [&](const PortRow& listed) { return listed.pid == row->pid; });
    }));
    EXPECT_EQ(phone.stop(id).error, QStringLiteral("unknown_process"));
    EXPECT_EQ(phone.stop(QStringLiteral("never-given-out")).error, QStringLiteral("unknown_process"));
}

// One server that ignores SIGTERM serves for all refusals. The two that must leave it alone come
// first, then the stop that really signals it, and last the two that depend on that stop having
// just happened.
TEST(PhoneStops, RefusalsAndFailures)
{
    if (!usable())
        GTEST_SKIP() << "needs /usr/bin/python3 and lsof";
    Phone phone;
    DevServer stubborn(true);
    ASSERT_GT(stubborn.port, 0);
    const std::optional<PortRow> row = phone.listed(stubborn.pid());
    ASSERT_TRUE(row);

    // The same pid with another start second: another process since the list.
    PortRow reused = *row;
    // The process now at this pid started five seconds later than the row claims, so the stop must
    // answer "gone" and not signal it.
    reused.startSec = *row->startSec - 5;
    PortRow data = *row;
    // Another pid gives this row an id of its own, so the refusal comes from its group and not
    // from a mix-up with the real row.
    data.pid = row->pid + 1000000;
    data.group = ProcessGroup::dataContainer;
    // The genuine row stays in the list because its own stop follows below.
    phone.monitor->setRows({*row, reused, data});
    EXPECT_EQ(phone.stop(phone.idOf(reused)).error, QStringLiteral("gone"));
    EXPECT_EQ(phone.stop(phone.idOf(data)).error, QStringLiteral("not_allowed"));
    EXPECT_EQ(stubborn.process.state(), QProcess::Running);

    const RelayMessage::ReplyResult result = phone.stop(phone.idOf(*row));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("still_running"));
    EXPECT_EQ(stubborn.process.state(), QProcess::Running) << "never forced from the phone";
    ASSERT_FALSE(phone.alerts.isEmpty());
    EXPECT_EQ(phone.alerts.last().title, QStringLiteral("Phone couldn't stop python3 :%1").arg(stubborn.port));
    EXPECT_EQ(phone.alerts.last().body, QStringLiteral("still_running"));

    // Within five seconds of the last counted stop of it, and with stops off.
    EXPECT_EQ(phone.stop(phone.idOf(*row)).error, QStringLiteral("rate_limited"));
    phone.fixture.ports.settings.setMobileStopsEnabled(false);
    // This stop still falls within the five seconds, yet the answer is "disabled", so the switch
    // is judged before the rate.
    EXPECT_EQ(phone.stop(phone.idOf(*row)).error, QStringLiteral("disabled"));
}

// Needs no process or bridge: the label is the name followed by each port with its own colon,
// joined by commas.
TEST(PhoneStops, LabelNamesThePorts)
{
    PortRow row;
    row.name = QStringLiteral("node");
    row.ports = {3000, 3001};
    EXPECT_EQ(PhoneStops::label(row), QStringLiteral("node :3000, :3001"));
}
