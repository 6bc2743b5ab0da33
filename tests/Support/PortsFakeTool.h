#pragma once

#include <QByteArray>
#include <QString>

namespace pomarel::test {

// Writes an executable /bin/sh script `name` with `body` into `folder` and
// returns its path: a stand-in for an outside tool (a docker with recorded
// output, an lsof that hangs).
QString writeFakeTool(const QString& folder, const QString& name, const QByteArray& body);

} // namespace pomarel::test
