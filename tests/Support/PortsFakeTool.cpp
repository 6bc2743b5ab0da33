/*
 * Writes a small shell script that tests can run in place of a real program.
 */
#include "Support/PortsFakeTool.h"

#include <QFile>
#include <gtest/gtest.h>

namespace pomarel::test {

QString writeFakeTool(const QString& folder, const QString& name, const QByteArray& body)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before anyone runs it, since Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace pomarel::test
