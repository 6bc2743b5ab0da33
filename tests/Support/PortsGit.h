#pragma once

#include <QString>
#include <QStringList>

namespace pomarel::test {

// Runs /usr/bin/git with `arguments` in `folder`, with no user or system
// configuration and a fixed identity; returns its trimmed standard output.
// Fails the current test when git exits non-zero.
QString runGit(const QString& folder, const QStringList& arguments);

// A repository with one commit on "main" in `folder` (created when missing).
void initRepository(const QString& folder);

} // namespace pomarel::test
