#pragma once

#include <QHash>
#include <QSet>
#include <optional>

namespace pomarel {

// Turns successive CPU-time readings of each pid into a CPU percentage of one
// core (a process busy on two cores reads near 200). Owned and mutated by one
// thread.
struct CPUSampler {
    struct Reading {
        quint64 cpuNs = 0;
        quint64 wall = 0;
    };

    QHash<qint32, Reading> previous;

    // Records the reading and returns the percentage since the previous one;
    // nothing for a first reading, when the CPU time went backwards (a reused
    // pid) or when no time passed.
    std::optional<double> sample(qint32 pid, quint64 cpuNs, quint64 wall);
    // Forgets every pid not in `keeping`.
    void prune(const QSet<qint32>& keeping);
};

} // namespace pomarel
