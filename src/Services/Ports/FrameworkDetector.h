#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel::FrameworkDetector {

// The development framework or tool a process runs ("Next.js", "Vite",
// "Django", ...) judged from its command line and name; nothing when no rule
// matches. The first matching rule wins.
std::optional<QString> detect(const QStringList& arguments, const QString& name);

} // namespace pomarel::FrameworkDetector
