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

inline size_t qHash(const ProcessKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.pid, key.startSec);
}

} // namespace pomarel

template <> struct std::hash<pomarel::ProcessKey> {
    size_t operator()(const pomarel::ProcessKey& key) const noexcept { return pomarel::qHash(key); }
};
