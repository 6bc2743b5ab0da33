#pragma once

#include <QHashFunctions>
#include <QtGlobal>
#include <functional>

namespace pomarel {

// One process instance: a pid together with its start time in whole seconds
// since 1970. A pid that the system hands to a new process has another start
// time, so the key never matches the old process.
struct ProcessKey {
    qint32 pid = 0;
    quint64 startSec = 0;

    friend bool operator==(const ProcessKey&, const ProcessKey&) = default;
    friend bool operator<(const ProcessKey& a, const ProcessKey& b)
    {
        return a.pid != b.pid ? a.pid < b.pid : a.startSec < b.startSec;
    }
};

// One mix of both parts: every agent's bookkeeping is keyed by it and looked
// up at every refresh. Start times fit in 32 bits until 2106 and pids in 22,
// so the two rarely overlap.
inline size_t qHash(const ProcessKey& key, size_t seed = 0) noexcept
{
    return ::qHash((quint64(quint32(key.pid)) << 32) ^ key.startSec, seed);
}

} // namespace pomarel

template <> struct std::hash<pomarel::ProcessKey> {
    size_t operator()(const pomarel::ProcessKey& key) const noexcept { return pomarel::qHash(key); }
};
