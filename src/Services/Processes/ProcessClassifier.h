#pragma once

#include "Model/ProcessGroup.h"

#include <QSet>
#include <QString>
#include <optional>

namespace pomarel::ProcessClassifier {

// Lowercased process names of dev servers and language runtimes.
const QSet<QString>& devNames();

// Whether `executablePath` is a language runtime Debian installs among its
// system programs (/usr/bin/node, /usr/bin/python3.11, a JVM's java, ...):
// a dev server run by one is not a system process.
bool isInterpreter(const QString& executablePath);

// The section a process belongs in: another user's processes and system
// programs are `system`, databases and container engines `dataContainer`,
// runtimes, dev servers and programs in the user's own folders `dev`.
// `home` is the user's home folder without a trailing slash.
ProcessGroup group(const QString& name, const std::optional<QString>& executablePath, const std::optional<quint32>& uid,
    quint32 currentUID, const QString& home);

} // namespace pomarel::ProcessClassifier
