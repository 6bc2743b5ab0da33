/*
 * Turns a list of listening sockets into finished port rows by reading each owning process once
 * and passing the collected maps to RowBuilder. refresh() scans first and hands the result to
 * rows(), which can also be called directly with a prepared scan. The git cache and CPU sampler
 * live in the struct, so repeated refreshes should use the same object. Both are pruned at the end
 * of a pass.
 */
#pragma once

// One full port-row refresh as the monitor runs it: lsof, then process
// details, git branches and CPU samples of the listening processes, then the
// rows. Header-only so that the benchmarks can use it too.

#include "Platform/XdgPaths.h"
#include "Services/Processes/CPUSampler.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Ports/PortScanner.h"
#include "Services/Processes/ProcessDetailsReader.h"
#include "Services/Processes/ProcessInspector.h"
#include "Services/Ports/RowBuilder.h"

#include <unistd.h>
#include <variant>

namespace pomarel::test {

struct PortsPipeline {
    GitBranch::Cache git;
    CPUSampler cpu;

    std::variant<QList<PortRow>, PortScannerError> refresh(const QList<Container>& containers = {})
    {
        const PortScanner::Result result = PortScanner::run();
        // A failed scan returns here, before rows() runs, so the cache and sampler keep what the
        // last good pass left.
        if (const auto* error = std::get_if<PortScannerError>(&result))
            return *error;
        const LsofScan& scan = std::get<LsofScan>(result);
        return rows(scan, containers);
    }

    QList<PortRow> rows(const LsofScan& scan, const QList<Container>& containers = {})
    {
        QHash<qint32, ProcessDetails> details;
        QHash<qint32, double> percent;
        QHash<qint32, ProcessEntry> processes;
        QSet<QString> folders;
        for (const ListeningSocket& socket : scan.listening) {
            // A process listening on several ports appears once per socket. Only its first socket
            // triggers the reads, so a process with ports 3000 and 3001 is sampled once in a pass.
            if (details.contains(socket.pid))
                continue;
            ProcessDetails d = ProcessInspector::details(socket.pid);
            if (d.cwd) {
                d.repository = git.lookup(*d.cwd, d.sampledAtNs);
                d.gitBranch = d.repository ? d.repository->branch : std::nullopt;
                folders.insert(*d.cwd);
            }
            if (d.cpuTimeNs) {
                // The sampler may give no value; the pid then has no entry in percent, which
                // differs from an entry of 0.
                if (const auto p = cpu.sample(socket.pid, *d.cpuTimeNs, d.sampledAtNs))
                    percent.insert(socket.pid, *p);
            }
            if (const auto entry = ProcessInspector::entry(socket.pid))
                processes.insert(socket.pid, *entry);
            // This must stay last in the loop, because the move empties d.
            details.insert(socket.pid, std::move(d));
        }
        // Pruning waits until the loop is done, when folders and details hold the whole pass;
        // doing it earlier would drop entries for processes not yet visited.
        git.prune(folders);
        cpu.prune(QSet<qint32>(details.keyBegin(), details.keyEnd()));
        return RowBuilder::rows(scan.listening, details, percent, quint32(::getuid()), XdgPaths::home(), {},
            scan.established, processes, containers);
    }
};

} // namespace pomarel::test
