#pragma once

#include "Model/Container.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel::DockerScanner {

enum class Action {
    stop,
    restart,
};

// Process names that hold a Docker engine's published ports on this
// computer (exact, case-sensitive).
const QSet<QString>& hostProcessNames();

// Process names of a running Docker engine. A root engine's own sockets (and
// those of its docker-proxy) are root's, so another user's lsof does not see
// them; the engine's process is still in the process table.
const QSet<QString>& engineProcessNames();

// The docker program: the first executable among its fixed paths.
std::optional<QString> executable();

// The running containers ("docker ps"); nothing when docker is missing, its
// engine is not running, it fails or takes longer than 4 s. Blocks; call it
// from a background task.
std::optional<QList<Container>> list();

// Stops or restarts a container; true when docker exited with status 0. An id
// that is not 12 to 64 lowercase hexadecimal digits is refused before
// anything runs. Blocks up to 30 s; call it from a background task.
bool perform(Action action, const QString& containerID);

// Parses "docker ps --format '{{json .}}'" output, one JSON object a line;
// lines that do not describe a container are skipped.
QList<Container> parse(const QString& output);

// The "com.docker.compose.project" value of docker's "Labels" text.
std::optional<QString> composeProject(const QString& labels);

// The published mappings of docker's "Ports" text, without duplicates;
// unpublished ports and port ranges are skipped.
QList<Container::PortMapping> ports(const QString& text);

// Whether `id` is 12 to 64 lowercase hexadecimal digits and nothing else.
bool isValidID(const QString& id);

} // namespace pomarel::DockerScanner
