#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One running Docker container with the ports it publishes on this computer.
struct Container {
    struct PortMapping {
        // Port on this computer.
        int host = 0;
        // Port inside the container.
        int container = 0;

        bool operator==(const PortMapping&) const = default;
    };

    // Short hexadecimal id as docker prints it.
    QString id;
    // Docker's "Names" field (several names are separated by commas).
    QString name;
    QString image;
    // Docker's status text, for example "Up 3 hours".
    QString status;
    // The "com.docker.compose.project" label.
    std::optional<QString> composeProject;
    // Published ports, in first-seen order, without duplicates.
    QList<PortMapping> ports;

    bool operator==(const Container&) const = default;
};

inline size_t qHash(const Container::PortMapping& mapping, size_t seed = 0)
{
    return qHashMulti(seed, mapping.host, mapping.container);
}

} // namespace pomarel
