#include "Services/Ports/PortScanner.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Platform/SocketDiag.h"
#include "Platform/SocketOwners.h"
#include "Platform/ToolPaths.h"
#include "Services/Ports/LsofParser.h"
#include "Services/Processes/ProcessRunner.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>

Q_LOGGING_CATEGORY(lcPorts, "pomarel.ports")

namespace pomarel::PortScanner {

namespace {

// The local host as lsof prints it: "*" for any address, an IPv4 address
// (also for an IPv4 address in IPv6 form), or an IPv6 address in brackets.
QString hostText(const SocketDiag::TcpSocket& socket)
{
    const quint8* address = socket.localAddress.data();
    const auto isZero = [](const quint8* bytes, int count) {
        return std::all_of(bytes, bytes + count, [](quint8 byte) { return byte == 0; });
    };
    char text[INET6_ADDRSTRLEN] = {};
    if (socket.family == AF_INET6) {
        static constexpr quint8 mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(address, mappedPrefix, sizeof mappedPrefix) != 0) {
            if (isZero(address, 16))
                return QStringLiteral("*");
            ::inet_ntop(AF_INET6, address, text, sizeof text);
            return QLatin1Char('[') + QLatin1String(text) + QLatin1Char(']');
        }
        address += sizeof mappedPrefix;
    }
    if (isZero(address, 4))
        return QStringLiteral("*");
    ::inet_ntop(AF_INET, address, text, sizeof text);
    return QLatin1String(text);
}

// The length of the UTF-8 sequence at `at`, 0 when it is not one.
int utf8Length(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return quint8(bytes.at(i)); };
    const quint8 lead = byte(at);
    const int length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
    }
    return QString::fromUtf8(bytes.constData() + at, length).contains(QChar::ReplacementCharacter) ? 0 : length;
}

// A command name as lsof prints it: control characters as "\t" or "^A",
// bytes that are not UTF-8 as "\xff".
QString commandText(const QByteArray& comm)
{
    QByteArray out;
    for (qsizetype at = 0; at < comm.size();) {
        const quint8 c = quint8(comm.at(at));
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
            ++at;
            continue;
        }
        if (c >= 0x80) {
            if (const int length = utf8Length(comm, at)) {
                out += comm.mid(at, length);
                at += length;
            } else {
                out += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
                ++at;
            }
            continue;
        }
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c == 0x7f ? QByteArray("^?") : QByteArray("^") + char(c + '@'); break;
        }
        ++at;
    }
    return QString::fromUtf8(out);
}

} // namespace

QStringList arguments()
{
    // "-b" keeps lsof away from stat/readlink calls that can hang on an
    // unreachable network mount; "-w" silences the warnings that option
    // brings, so that standard error holds only real errors.
    return {QStringLiteral("-b"), QStringLiteral("-w"), QStringLiteral("+c"), QStringLiteral("0"),
        QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN,ESTABLISHED"),
        QStringLiteral("-F"), QStringLiteral("pcunT")};
}

std::optional<LsofScan> kernelScan()
{
    // The listening sockets first: the kernel lists them from a table of its
    // own, at little cost, while listing the connections walks every slot of
    // the table of all of them, which is done only when a listener has a
    // process (the connections counted are those on its ports).
    const SocketDiag::Listing listing = SocketDiag::tcpSockets(1u << TCP_LISTEN);
    const auto* sockets = std::get_if<std::vector<SocketDiag::TcpSocket>>(&listing);
    if (!sockets) {
        static std::atomic_bool said = false;
        if (!said.exchange(true)) {
            qCInfo(lcPorts).noquote() << "the kernel does not list TCP sockets here (" +
                    QString::fromLocal8Bit(std::strerror(std::get<int>(listing))) + "): ports come from lsof";
        }
        return std::nullopt;
    }
    // What the processes hold is remembered from one scan to the next.
    static std::mutex mutex;
    static SocketOwners owners;
    const std::lock_guard lock(mutex);
    if (!owners.beginPass())
        return std::nullopt;

    std::vector<quint64> listeningInodes;
    for (const SocketDiag::TcpSocket& socket : *sockets) {
        if (socket.state == TCP_LISTEN)
            listeningInodes.push_back(socket.inode);
    }
    const QHash<quint64, std::vector<SocketOwners::Holder>> holders = owners.holders(listeningInodes);

    // lsof's order: by process, then by descriptor.
    struct Held {
        SocketOwners::Holder holder;
        const SocketDiag::TcpSocket* socket = nullptr;
    };
    std::vector<Held> held;
    for (const SocketDiag::TcpSocket& socket : *sockets) {
        if (socket.state != TCP_LISTEN)
            continue;
        if (const auto it = holders.constFind(socket.inode); it != holders.cend()) {
            for (const SocketOwners::Holder& holder : *it)
                held.push_back(Held {holder, &socket});
        }
    }
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
        return a.holder.pid != b.holder.pid ? a.holder.pid < b.holder.pid : a.holder.fd < b.holder.fd;
    });

    LsofScan scan;
    QSet<QString> seen;
    QHash<quint16, QList<qint32>> listenersByPort;
    qint32 pid = 0;
    std::optional<ProcFs::Stat> stat;
    QString command;
    std::optional<quint32> uid;
    for (const Held& entry : held) {
        if (entry.holder.pid != pid) {
            pid = entry.holder.pid;
            stat = ProcFs::readStat(pid);
            uid = stat ? ProcFs::owner(pid) : std::nullopt;
            command = stat ? commandText(stat->comm) : QString();
        }
        // Ended since its descriptors were read.
        if (!stat || !uid)
            continue;
        const QString host = hostText(*entry.socket);
        const quint16 port = entry.socket->localPort;
        QString key = QString::number(pid) + QLatin1Char('|') + host + QLatin1Char('|') + QString::number(port);
        if (seen.contains(key))
            continue;
        seen.insert(std::move(key));
        scan.listening.append(ListeningSocket {pid, command, uid, host, qint64(port)});
        QList<qint32>& listeners = listenersByPort[port];
        if (!listeners.contains(pid))
            listeners.append(pid);
    }
    if (listenersByPort.isEmpty())
        return scan;
    const SocketDiag::Listing connected = SocketDiag::tcpSockets(1u << TCP_ESTABLISHED);
    const auto* connections = std::get_if<std::vector<SocketDiag::TcpSocket>>(&connected);
    if (!connections)
        return std::nullopt;
    for (const SocketDiag::TcpSocket& socket : *connections) {
        if (socket.state != TCP_ESTABLISHED)
            continue;
        const auto listeners = listenersByPort.constFind(socket.localPort);
        if (listeners == listenersByPort.cend())
            continue;
        for (const qint32 listener : *listeners) {
            if (owners.holds(listener, socket.inode))
                scan.established[listener].append(qint64(socket.localPort));
        }
    }
    return scan;
}

Result run()
{
    if (std::optional<LsofScan> scan = kernelScan())
        return std::move(*scan);
    return runLsof();
}

Result runLsof()
{
    const auto program = ToolPaths::find(Tool::Lsof);
    if (!program)
        return PortScannerError {PortScannerError::Kind::notStarted, 0};
    const auto result = ProcessRunner::run(*program, arguments(), std::nullopt, timeout);
    if (!result)
        return PortScannerError {PortScannerError::Kind::notStarted, 0};
    // The runner reports a process ended by a signal with the signal's
    // number: the time-out's SIGTERM or SIGKILL, or a signal from elsewhere.
    if (result->status == SIGTERM || result->status == SIGKILL)
        return PortScannerError {PortScannerError::Kind::timedOut, 0};
    if (result->status != 0 && result->status != 1)
        return PortScannerError {PortScannerError::Kind::failed, result->status};
    // Status 1 is also lsof's answer when it finds nothing. It is a failure
    // when lsof said why on standard error and listed nothing ("lsof: can't
    // open /proc"): that is no machine without ports.
    if (result->status == 1 && result->output.trimmed().isEmpty() && !result->errors.trimmed().isEmpty())
        return PortScannerError {PortScannerError::Kind::failed, result->status};
    return LsofParser::scan(QString::fromUtf8(result->output));
}

QFuture<Result> scan()
{
    return runInBackground(run);
}

} // namespace pomarel::PortScanner
