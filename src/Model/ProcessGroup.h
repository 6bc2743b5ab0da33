#pragma once

#include <QHashFunctions>
#include <QString>
#include <array>
#include <optional>

namespace pomarel {

// The section a port row belongs to, in display order.
enum class ProcessGroup {
    dev = 0,
    dataContainer = 1,
    system = 2,
};

inline constexpr std::array<ProcessGroup, 3> allProcessGroups {
    ProcessGroup::dev, ProcessGroup::dataContainer, ProcessGroup::system};

// The group as the phone names it: "dev", "data"; nothing for the system
// group, whose rows are never sent.
std::optional<QString> phoneName(ProcessGroup group);
// The section's title: "Dev", "Databases & containers", "System".
QString title(ProcessGroup group);

inline size_t qHash(ProcessGroup group, size_t seed = 0)
{
    return ::qHash(int(group), seed);
}

} // namespace pomarel
