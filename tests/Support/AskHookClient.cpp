/*
 * Plays a hook's side of the socket with a Python script run under a shell, and passes the reply
 * back through a file. The constructor sets up both processes; client() finds the Python one by
 * its parent pid, and received() reads the file, so a test polls these two until they have a
 * result.
 */
#include "Support/AskHookClient.h"

#include "Platform/ProcFs.h"

#include <QFile>
#include <csignal>

namespace pomarel::test {

namespace {

// The reply goes to a .part file that is then renamed, so received() never sees half of it. The
// text holds no single quote, since the shell command wraps it in them.
const char* const script = "import os, socket, sys\n"
                           "s = socket.socket(socket.AF_UNIX)\n"
                           "s.connect(sys.argv[1])\n"
                           "s.sendall(sys.argv[2].encode())\n"
                           "data = b\"\"\n"
                           "while True:\n"
                           "    chunk = s.recv(65536)\n"
                           "    if not chunk:\n"
                           "        break\n"
                           "    data += chunk\n"
                           "if sys.argv[4] == \"delivered\":\n"
                           "    s.sendall(b\"{\\\"delivered\\\":true}\")\n"
                           "s.close()\n"
                           "open(sys.argv[3] + \".part\", \"wb\").write(data)\n"
                           "os.rename(sys.argv[3] + \".part\", sys.argv[3])\n";

QString acknowledgement(AskHookClient::Acknowledge acknowledge)
{
    switch (acknowledge) {
    case AskHookClient::Acknowledge::delivered:
        return QStringLiteral("delivered");
    case AskHookClient::Acknowledge::silent:
        return QStringLiteral("silent");
    case AskHookClient::Acknowledge::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

// The shell's $0 to $3 become sys.argv[1] to sys.argv[4]; running Python in the background and
// waiting keeps the shell alive as its parent.
AskHookClient::AskHookClient(
    const QString& socket, const QByteArray& request, const QString& folder, Acknowledge acknowledge)
    : m_output(folder + QStringLiteral("/received"))
    , m_group({"/bin/sh", "-c",
          QStringLiteral("/usr/bin/python3 -c '%1' \"$0\" \"$1\" \"$2\" \"$3\" & wait").arg(QLatin1String(script)),
          socket, QString::fromUtf8(request), folder + QStringLiteral("/received"), acknowledgement(acknowledge)})
{ }

pid_t AskHookClient::client() const
{
    for (const qint32 pid : ProcFs::listPids()) {
        const auto stat = ProcFs::readStat(pid);
        if (stat && stat->ppid == m_group.pid())
            return pid;
    }
    return 0;
}

std::optional<QByteArray> AskHookClient::received() const
{
    QFile file(m_output);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void AskHookClient::killClient()
{
    // Without the check, a pid of 0 would send the signal to the caller's whole process group.
    if (const pid_t pid = client(); pid > 0)
        ::kill(pid, SIGKILL);
}

} // namespace pomarel::test
