#include "Services/Ports/PortScanner.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ToolPaths.h"
#include "Services/Ports/LsofParser.h"
#include "Services/Processes/ProcessRunner.h"

#include <csignal>
#include <memory>

namespace pomarel::PortScanner {

QStringList arguments()
{
    // "-b" keeps lsof away from stat/readlink calls that can hang on an
    // unreachable network mount; "-w" silences the warnings that option
    // brings, so that standard error holds only real errors.
    return {QStringLiteral("-b"), QStringLiteral("-w"), QStringLiteral("+c"), QStringLiteral("0"),
        QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN,ESTABLISHED"),
        QStringLiteral("-F"), QStringLiteral("pcunT")};
}

Result run()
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
