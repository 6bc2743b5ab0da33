#pragma once

#include <QString>
#include <sys/types.h>

namespace pomarel::test {

// Another user, for tests run as root of what root does in that user's
// folders: "nobody", whose commands run through setpriv.
namespace OtherUser {

// Whether the test can act as another user (it runs as root and setpriv is
// there); a test skips otherwise.
bool available();
uid_t uid();
gid_t gid();

// Runs the shell command `command` as the other user and waits for it; its
// exit status, -1 when it could not run.
int run(const QString& command);

// Gives `path` (not following a link) to the other user.
bool give(const QString& path);

// Lets the other user pass through `path`, a folder of root's (mode 0711).
bool letThrough(const QString& path);

} // namespace OtherUser

} // namespace pomarel::test
