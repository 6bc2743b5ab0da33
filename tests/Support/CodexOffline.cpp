/*
 * Starts and steers the processes that let tests run the Codex CLI against a scripted model API on
 * the loopback address. The model server comes first, since its port goes into the config.toml
 * that the app server's constructor writes before it spawns the program. That write truncates the
 * file, so trustFolder(), which appends to it, has to come later. Clients such as CodexDriver then
 * connect to the socket under the same home. The waits run the Qt event loop, which is also what
 * brings in the driver's output.
 */
#include "Support/CodexOffline.h"

#include "Support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pomarel::test {

using namespace std::chrono_literals;

namespace CodexOffline {

NpmTool::ForTest installForTest()
{
    return NpmTool::installForTest(
        QStringLiteral("codex-install.sh"), QStringLiteral("codex"), QLatin1String(version), QStringLiteral("Codex"));
}

std::unique_ptr<SpawnedGroup> startTerminalStandIn(const QString& folder, const QString& work)
{
    const QString program = QDir(folder).filePath(QStringLiteral("codex"));
    QFile script(program);
    if (!QDir().mkpath(folder) || !script.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || script.write("#!/bin/sh\nwhile :; do sleep 1; done\n") < 0)
        return nullptr;
    // Closing flushes the script; Linux can also refuse to execute a file that is still open for
    // writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The shell takes the folder and becomes the program, so the process is
    // the program itself, working there.
    auto standIn = std::make_unique<SpawnedGroup>(QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("cd \"$0\" && exec \"$1\""), work, program});
    // Handed over once it is the program: a monitor whose whole read of the
    // process table saw the shell keeps it as the shell until its next whole
    // read, minutes later while the panel is hidden.
    const QString name = QStringLiteral("/proc/%1/comm").arg(standIn->pid());
    // For a script the kernel takes this name from the script file, not from its interpreter, so
    // it reads "codex" plus a newline, which trimmed() drops.
    const auto becameTheProgram = [&name] {
        QFile comm(name);
        return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "codex";
    };
    if (!standIn->started() || !QTest::qWaitFor(becameTheProgram, 30000))
        return nullptr;
    return standIn;
}

bool trustFolder(const QString& home, const QString& folder)
{
    QFile config(QDir(home).filePath(QStringLiteral(".codex/config.toml")));
    // Append keeps the settings already there. The folder /tmp/a/work becomes the table
    // [projects."/tmp/a/work"]; TOML rejects a table defined twice, so add a folder once per file.
    return config.open(QIODevice::Append)
        && config.write(QStringLiteral("\n[projects.\"%1\"]\ntrust_level = \"trusted\"\n").arg(folder).toUtf8()) > 0;
}

bool submitPrompt(const TmuxServer& tmux, const QString& pane, const QString& prompt, const std::function<bool()>& taken)
{
    // Keys that come while the terminal UI is still settling its terminal
    // are dropped by it, so the text is typed again while none is drawn.
    bool drawn = false;
    for (int attempt = 0; attempt < 4 && !drawn; ++attempt) {
        // With -l tmux types the text literally, so a prompt that spells a key name such as
        // "Enter" is not pressed as that key.
        tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane, QStringLiteral("-l"), prompt});
        drawn = QTest::qWaitFor([&] { return tmux.capture(pane).contains(prompt); }, 30'000);
    }
    if (!drawn)
        return false;
    // The terminal UI takes an Enter that follows typed text closely as part
    // of a paste (a new line), which a busy machine can make happen: the text
    // is seen drawn first, and Enter is pressed again while it is not taken.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The pause sets Enter apart from the typed text. `taken` is polled, so it must bear many
        // calls; four rounds of 1 s and 30 s give up after about 124 s.
        QTest::qWait(1'000);
        tmux.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane, QStringLiteral("Enter")});
        if (QTest::qWaitFor(taken, 30'000))
            return true;
    }
    return false;
}

} // namespace CodexOffline

CodexModelServer::CodexModelServer(const QString& command)
    : m_server(QStringLiteral("codex_model_server.py"), {QStringLiteral("--command"), command})
{
}

namespace {

// {"a", "b"} becomes --command a --command b in the same order; an empty list passes no flag at
// all.
QStringList commandArguments(const QStringList& commands)
{
    QStringList arguments;
    for (const QString& command : commands)
        arguments << QStringLiteral("--command") << command;
    return arguments;
}

} // namespace

CodexModelServer::CodexModelServer(const QStringList& commands)
    : m_server(QStringLiteral("codex_model_server.py"), commandArguments(commands))
{
}

// The tag tells this overload from the public one that also takes a list, where each string is a
// command and not a raw argument.
CodexModelServer::CodexModelServer(Arguments, const QStringList& arguments)
    : m_server(QStringLiteral("codex_model_server.py"), arguments)
{
}

std::unique_ptr<CodexModelServer> CodexModelServer::askingEveryTurn(const QString& command)
{
    // std::make_unique can't reach the private constructor, hence the plain new.
    return std::unique_ptr<CodexModelServer>(
        new CodexModelServer(Arguments {}, {QStringLiteral("--command"), command, QStringLiteral("--every-turn")}));
}

QString CodexModelServer::baseURL() const
{
    // Without a port the URL carries port 0, so check port() before handing it on.
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.port().value_or(0));
}

QString CodexModelServer::log()
{
    // Added to what earlier calls collected, which counts on errors() handing over only new
    // output.
    m_log += m_server.errors();
    return m_log;
}

CodexAppServerProcess::CodexAppServerProcess(
    const QString& program, const QString& home, const QString& modelBaseURL, const QString& folder)
    : m_home(home)
{
    const QString config = QStringLiteral(
        "model = \"gpt-fake\"\n"
        "model_provider = \"fake\"\n"
        "approval_policy = \"on-request\"\n"
        "sandbox_mode = \"read-only\"\n"
        "\n"
        "[model_providers.fake]\n"
        "name = \"Fake\"\n"
        "base_url = \"%1\"\n"
        "wire_api = \"responses\"\n")
                               .arg(modelBaseURL);
    const QString codexHome = QDir(home).filePath(QStringLiteral(".codex"));
    // Both early returns leave m_process null: started() is then false, pid() is -1 and
    // waitUntilListening() fails without waiting.
    if (!QDir().mkpath(codexHome))
        return;
    QFile file(QDir(codexHome).filePath(QStringLiteral("config.toml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return;
    file.close();
    QStringList argv {program, QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("unix://")};
    // The shell takes the folder and becomes the program.
    if (!folder.isEmpty())
        argv = QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec \"$@\""),
                   folder}
            + argv;
    // In the shell form the folder arrives as $0 and the program with its arguments as "$@", so
    // the shell never parses them as script text.
    m_process = std::make_unique<SpawnedGroup>(argv,
        QHash<QString, QString> {{QStringLiteral("HOME"), home}, {QStringLiteral("CODEX_HOME"), codexHome},
            {QStringLiteral("RUST_LOG"), QStringLiteral("error")}},
        SpawnedGroup::NewSession);
}

QString CodexAppServerProcess::socket() const
{
    return QDir(m_home).filePath(QStringLiteral(".codex/app-server-control/app-server-control.sock"));
}

CodexAppServerProcess::~CodexAppServerProcess()
{
    // Killed first, so the server is done with the files removed below. m_target stays empty
    // unless waitUntilListening() got as far as reading the link, and then nothing is removed.
    stop();
    // The server keeps its socket in a shared folder of its own and links
    // to it from the home; what it left there goes with the test.
    if (m_target.startsWith(QDir::tempPath() + QStringLiteral("/codex-daemon-"))) {
        QFile::remove(m_target);
        QFile::remove(m_target + QStringLiteral(".lock"));
    }
}

bool CodexAppServerProcess::waitUntilListening(std::chrono::milliseconds timeout)
{
    const QByteArray path = socket().toUtf8();
    // The path needs room for its closing zero, counted in UTF-8 bytes. With Linux's 108-byte
    // sun_path, 107 bytes fit and 108 don't, which leaves 57 for the home.
    if (!started() || path.size() >= int(sizeof(sockaddr_un::sun_path)))
        return false;
    const bool listening = QTest::qWaitFor(
        [&] {
            // Each try takes a fresh descriptor and really connects, since a socket file can exist
            // while nobody listens on it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return connected;
        },
        int(timeout.count()));
    // Kept for the destructor, and read after a timeout too; empty when the path is not a link.
    m_target = QFileInfo(socket()).symLinkTarget();
    return listening;
}

void CodexAppServerProcess::stop()
{
    // The group object stays, so pid() can still be asked afterwards, and the destructor's own
    // call comes here again.
    if (m_process)
        m_process->kill();
}

CodexDriver::CodexDriver(const QString& socket, const QString& folder, const QString& prompt, const Options& options)
{
    QStringList arguments {sourceDir() + QStringLiteral("/tests/Support/codex_drive.py"), socket, folder, prompt,
        QStringLiteral("--name"), options.name};
    if (options.accept)
        arguments << QStringLiteral("--accept");
    if (options.acceptOnCall)
        arguments << QStringLiteral("--accept-on-line");
    if (options.hold)
        arguments << QStringLiteral("--hold");
    // start() returns before the launch is known to have worked; a failed one shows only as lines
    // that never come.
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
}

CodexDriver::~CodexDriver()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    m_process.terminate();
    // Waiting reaps the child before QProcess is destroyed. A driver that outlives terminate() for
    // 5 s is killed.
    if (!m_process.waitForFinished(5'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

QStringList CodexDriver::lines()
{
    // A half-written line stays buffered until its newline arrives, so m_lines holds whole lines
    // only.
    while (m_process.canReadLine())
        m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
    return m_lines;
}

bool CodexDriver::waitForLine(const QString& line, std::chrono::milliseconds timeout)
{
    // Lines printed before the call count too, so this can't wait for a second copy of the same
    // line.
    return QTest::qWaitFor([&] { return lines().contains(line); }, int(timeout.count()));
}

QString CodexDriver::threadId(std::chrono::milliseconds timeout)
{
    QString id;
    (void)QTest::qWaitFor(
        [&] {
            // "thread abc" gives "abc", and the last such line wins; after a timeout the id is
            // empty.
            for (const QString& line : lines())
                if (line.startsWith(QLatin1String("thread ")))
                    id = line.mid(7);
            return !id.isEmpty();
        },
        int(timeout.count()));
    return id;
}

void CodexDriver::acceptOne()
{
    m_process.write("accept\n");
}

QString CodexDriver::errors()
{
    // Reading drains the buffer, so each call returns only what came since the last one.
    return QString::fromUtf8(m_process.readAllStandardError());
}

} // namespace pomarel::test
